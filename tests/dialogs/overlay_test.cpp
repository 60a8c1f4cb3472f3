#include "dialog_test_support.h"
