// Readers of the repository metadata: the index "repomd.xml", the package lists of the types
// "primary" and "qovdata", and the external-packages file (primary format). libxml2's text reader,
// namespaces compared by URI.
#pragma once

#include "updater/Package.h"

#include <string>

typedef struct _xmlNode xmlNode;

namespace updater {

constexpr const char* kRepoNamespace = "http://linux.duke.edu/metadata/repo";
constexpr const char* kCommonNamespace = "http://linux.duke.edu/metadata/common";
constexpr const char* kRpmNamespace = "http://linux.duke.edu/metadata/rpm";
// The system's own metadata namespace: root of the qovdata list and the details of qovpkg and
// flashedfw packages. Every repository made for this updater uses this URI.
constexpr const char* kQovNamespace = "http://www.morvanel.com/metadata/qovdata";

enum MetadataType { METADATA_PRIMARY = 0, METADATA_QOVDATA = 1 };

// nullptr (logged) for an unknown number.
const char* metadataTypeName(int type);

// The reader's options: DTDATTR, NOWARNING, NOBLANKS, NONET, NOCDATA.
constexpr int kMetadataParserOptions = 18760;

// repomd.xml into map; entries' local files are cacheDir + type + extension of the location.
bool parseRepomdFile(const std::string& path, MetadataMap& map, const std::string& cacheDir);
bool parseRepomdMemory(const char* data, size_t size, MetadataMap& map, const std::string& cacheDir);
bool parseDataElement(xmlNode* data, MetadataEntry& entry, const std::string& cacheDir);

// A package list into packages; baseDir (ending with '/') is where the package files are kept,
// empty for the external-packages file.
bool parsePackageFile(const std::string& path, int type, PackageMap& packages, const std::string& baseDir);
bool parsePackageMemory(const char* data, size_t size, int type, PackageMap& packages, const std::string& baseDir);
// 1 keep, 0 skip, -1 bad (ends the list).
int parsePackageElement(xmlNode* element, Package& package, const std::string& baseDir);
bool parseFormatSection(xmlNode* format, const char* nsUri, const char* kind, Package& package);
bool parseDependencyEntries(xmlNode* first, const char* nsUri, DependencySet& set);
bool parseVersionElement(xmlNode* element, EVR& evr);
bool parseChecksumElement(xmlNode* element, Checksum& checksum);

} // namespace updater
