/*
 * Holds the settings record, its defaults in place before any dynamic initialization.
 */
#include "install/settings.h"
constinit install_settings writable_settings;
