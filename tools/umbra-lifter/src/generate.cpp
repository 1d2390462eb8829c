// Placeholder until the generation stage lands: nothing is written yet.
#include "generate.h"

namespace umbra {

int run_generation(const PeImage&, const std::vector<FunctionRange>&, const std::string&, size_t) {
  return 0;
}

}  // namespace umbra
