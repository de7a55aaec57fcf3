#pragma once
// Lines as they came travel in Qt signals (across threads, from a recording being opened or the
// station): Qt must know the type, once for every file that names it in a signal.

#include <QMetaType>

#include "zantik/live/receiver.h"

Q_DECLARE_METATYPE(zantik::live::ReceivedLine)
