// Directories made for -d.
#pragma once

// Creates path and its missing parents, then logs it; returns only on success, ends the process on
// failure. Cuts path temporarily while examining prefixes and puts every character back.
void create_directory_path(char *path);
