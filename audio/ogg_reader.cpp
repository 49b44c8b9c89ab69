// Being written.
#include "audio/readers.h"
