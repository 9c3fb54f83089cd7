// Qt's own notices (platform plugins, XDG paths, offscreen limits) go to the program log, not to
// the terminal: a normal start prints only what the program says. Critical and fatal messages
// still reach stderr as well.
#pragma once

// Installs the handler; call before the QApplication is made. Notices that come before the log
// is open are held.
void RouteQtNotices();
// Writes the held notices once the program log is open.
void FlushQtNotices();
