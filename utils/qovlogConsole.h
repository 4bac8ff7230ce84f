// qovlog::setErrorsToStandardError: the play mode's switch that also writes the log's ERROR and
// FATAL lines to standard error. A front-end setting of utils/qovlog.h; main thread, before the
// configuration it should apply to.
#pragma once

namespace qovlog {

// From the next configureDefault, configureFromXML or configureFromINI on (each resets the whole
// configuration), lines at ERROR and FATAL also go to standard error ("%-5p %-20c - %m%n"),
// beside the appenders the configuration sets up, so that whoever started the player sees why
// it fails. Off unless set.
void setErrorsToStandardError(bool on);

}  // namespace qovlog
