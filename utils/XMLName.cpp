/*
 * Pairs a lone local name with the "no namespace" quark.
 */
#include "utils/XMLName.h"

#include "utils/XMLNamespaces.h"

XMLName::XMLName(const Quark& localName) : name(localName), ns(XMLNamespaces::GLOBAL) {}
