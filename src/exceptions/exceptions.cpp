#include "exceptions/exceptions.h"
