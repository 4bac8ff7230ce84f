// XMLUtils: process-wide set-up of the XML layer (libxml2 start and stop, the entity loader that
// refuses every external load, the generic error handler that logs libxml2's messages) and the
// name of the XML logger; XMLEncoding: the character encodings by number. init and fini are
// called at start-up and shutdown, not concurrently; resetErrorHandler acts on the calling thread.
#pragma once

#include <string>

struct _xmlError;
struct _xmlParserCtxt;
struct _xmlParserInput;

class XMLUtils {
public:
    // The first call starts libxml2, installs the entity loader and the error handler, and builds
    // the namespace and attribute-name quarks. Counted: only the outermost init/fini pair works.
    static void init();
    static void fini();
    // Installs the layer's generic structured error handler on the calling thread (libxml2 keeps
    // it per thread); readers and writers call it when they are initialised.
    static void resetErrorHandler();
    // "qov.utils.xml"
    static const std::string& loggerName();

    // The process's external entity loader: refuses every load and logs one warning per refused
    // URL. Documents reach libxml2 through their input's callbacks, never through this loader.
    static _xmlParserInput* xmlNullExternalEntityLoader(const char* url, const char* publicId, _xmlParserCtxt* ctxt);
    // Generic structured error handler: logs the error on the XML logger.
    static void errorFunc(void* context, _xmlError* error);

private:
    static int ms_iUseCount;
};

class XMLEncoding {
public:
    enum Encoding {
        UTF8 = 0,
        UTF16LE = 1,
        UTF16BE = 2,
        UCS4LE = 3,
        UCS4BE = 4,
        UCS2 = 5,
        ISO_8859_1 = 6,
        ISO_8859_2 = 7,
        ISO_8859_3 = 8,
        ISO_8859_4 = 9,
        ISO_8859_5 = 10,
        ISO_8859_6 = 11,
        ISO_8859_7 = 12,
        ISO_8859_8 = 13,
        ISO_8859_9 = 14,
        ISO_2022_JP = 15,
        SHIFT_JIS = 16,
        EUC_JP = 17
    };
    // The encoding's name, or null for a value outside the table.
    static const char* getName(int encoding);
};
