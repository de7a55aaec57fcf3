#pragma once
// The frame's layout (header, kinds, fields) is part of the satellite's description.

#include "zantik/satellite.h"
