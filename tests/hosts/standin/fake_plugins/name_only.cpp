// A shared object that names itself but has no factory.
#include "host_services.h"

extern "C" __attribute__((visibility("default"))) int sbPlugInName2(BasicStringInterface& name) {
  name.setText("Name Only");
  return 0;
}
