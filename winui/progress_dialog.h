#pragma once

#include <windows.h>

class MessageTable;

// Shows the progress dialog modally and runs the install on a worker thread while it is open;
// returns when the dialog has ended and the worker with it. `module` holds the dialog, the icon
// and the package.
void showProgressDialog(HINSTANCE module, const MessageTable& messages);
