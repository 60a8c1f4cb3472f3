#include "windows_fixture.h"
