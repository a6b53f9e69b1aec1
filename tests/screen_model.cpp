#include "tests/screen_model.h"
