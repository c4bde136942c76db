#include "install/install.h"
constinit install_settings settings;
