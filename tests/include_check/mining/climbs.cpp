// Read by the include check's test, never compiled: four includes that climb
// out of their folder, then two that stay in it.
#include "../commands/command.hpp"
#  include "mining/../commands/command.hpp"
#include <../commands/command.hpp>
#include "./../commands/command.hpp"

#include "mining/fine.hpp"
#include "mining/fine..too.hpp"
