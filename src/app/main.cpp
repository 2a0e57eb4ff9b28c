#include "ui/main_window.h"

int main() { return qb::run_app(); }
