// The message sink of the GUI programs: a modal QMessageBox over the window that raised it, or
// over the active window when the request names none; that window has the keyboard again when
// the box closes.
#ifndef ETOVASK_PLATFORM_QT_MESSAGE_SINK_H_
#define ETOVASK_PLATFORM_QT_MESSAGE_SINK_H_

#include "platform/messages.h"

namespace platform {

// Routes every ShowMessageBox of the process (controls included) to a Qt box. Call after the
// QApplication exists.
void InstallQtMessageSink();
// The sink itself, for a host that wants to wrap it.
int ShowQtMessageBox(const MessageRequest& request);

}  // namespace platform

#endif  // ETOVASK_PLATFORM_QT_MESSAGE_SINK_H_
