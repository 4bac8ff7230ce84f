// svg::installRuntimeSeams: fills the seams through which the timing model reaches the document
// container, its runtime root and the key vocabulary. Called once by svg::init. Folder-private.
#pragma once

namespace svg {

void installRuntimeSeams();

} // namespace svg
