// Holds the meta-objects of the fakes.
#include "fake_platform.h"
