#include "app/run.hpp"

int main() { orbitdesk::app::run(); }
