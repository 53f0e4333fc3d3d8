#include "harness.hh"
