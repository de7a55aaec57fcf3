#pragma once
// Transcript lines travel in Qt signals (across threads, for a recording being opened): Qt must
// know the type, once for every file that names it in a signal.

#include <QMetaType>

#include "zantik/cw/demodulator.h"

Q_DECLARE_METATYPE(zantik::cw::TranscriptLine)
