// qovlog::setWarningsToStandardError: the play mode's switch that also writes the log's WARN,
// ERROR and FATAL lines to standard error. A front-end setting of utils/qovlog.h; main thread,
// before the configuration it should apply to.
#pragma once

namespace qovlog {

// From the next configureDefault, configureFromXML or configureFromINI on (each resets the whole
// configuration), lines at WARN and above also go to standard error ("%-5p %-20c - %m%n"),
// beside the appenders the configuration sets up, so that whoever started the player sees why a
// source, a configuration or the start failed: those reasons are warnings (a source that cannot
// be opened, an unknown configuration element) as often as errors. Off unless set.
void setWarningsToStandardError(bool on);

}  // namespace qovlog
