#include "install/install.h"
install_settings settings;
