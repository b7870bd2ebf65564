/* The host header must compile as plain C on its own, and agree with the
 * link library's header whichever comes first. */
#include "kelvora.h"
#include "tamblin.h"
#include "kelvora.h"
