#include "install/install.h"
constinit install_settings writable_settings;
