/*
 * Loads the configuration document: init fetches it, lets XMLReaderResAcFactory fill a temporary
 * object, then moves the result over this one.
 */
#include "device/resac/config/ResourceFactoryConfig.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/XMLInputResource.h"
#include "device/resac/config/internal/XMLReaderResAcFactory.h"

ResourceFactoryConfig::ResourceFactoryConfig() = default;

void ResourceFactoryConfig::init(const std::shared_ptr<ResAc>& config)
{
    if (!config)
        return;
    config->get(ResAc::GET_DEFAULT);
    ResourceFactoryConfig fresh;
    fresh.configURI = config->baseURI();
    {
        // The reader holds a reference to fresh, so this block ends its life before fresh is moved
        // away.
        XMLReaderResAcFactory reader(fresh.configURI, fresh);
        bool ok = reader.init(std::make_unique<XMLInputResource>(config));
        if (ok)
            reader.parse(-1);
        if (!ok || reader.isFailed() || reader.readError())
            QOVLOG_ERROR(ResourceFactory::ms_pResourceLogger, "Config error: '%s'", config->getURIUserStr().c_str());
    }
    *this = std::move(fresh);
}
