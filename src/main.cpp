#include "app/run.hpp"

int main() { orbitdesk::run(); }
