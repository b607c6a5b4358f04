#include "sim_client.h"
