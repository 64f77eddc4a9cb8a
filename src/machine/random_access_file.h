#pragma once
// A file of a machine opened for reading (support/random_access_file.h, where the readers of
// artefacts below the machine layer find it too).
#include "support/random_access_file.h"
