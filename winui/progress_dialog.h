#pragma once

#include <windows.h>

#include "hardening/redirection_trust.h"

class MessageTable;

// Shows the progress dialog modally and runs the install on a worker thread while it is open;
// returns when the dialog has ended and the worker with it. `module` holds the dialog, the icon
// and the package; a failure's detail is logged with `trust`, how the process stands.
void showProgressDialog(HINSTANCE module, const MessageTable& messages, RedirectionTrust trust);

// Brings the progress dialog of another installer's process to the front, with the question
// that it asks, if any, over it. Only a dialog of another process whose program is one of these
// installers counts (a standard dialog with the title, whose process's image carries the
// installer's dialog and message table): a look-alike of another program is left alone. False
// when no such dialog shows.
bool bringOtherProgressDialogForward();
