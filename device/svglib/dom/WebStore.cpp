#include "device/svglib/dom/WebStore.h"

namespace svg {

WebStore::~WebStore() = default;
WebStore::EnumerateCallback::~EnumerateCallback() = default;

} // namespace svg
