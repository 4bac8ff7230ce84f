// The module "sharedvar-coap": libcoap's calls for the CoAP face and links (internal/CoAPModule.h).
#include "device/sharedvar/internal/CoAPModule.h"
#include "utils/QOVModule.h"

namespace SharedVar {

namespace {

#define QOV_COAP_ADDRESS(name) &::name,
const CoAPModule s_table{QOV_COAP_FUNCTIONS(QOV_COAP_ADDRESS)};
#undef QOV_COAP_ADDRESS

} // namespace

} // namespace SharedVar

QOV_MODULE_DEFINE("sharedvar-coap", SharedVar::CoAPModule, SharedVar::s_table)
