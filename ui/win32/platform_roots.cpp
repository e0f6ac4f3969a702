#include "ui/logic/destination_roots.h"

namespace installer {

// This platform's roots: the drives D: and C:.
DestinationRoots PlatformRoots() { return {u"D:", u"C:"}; }

}  // namespace installer
