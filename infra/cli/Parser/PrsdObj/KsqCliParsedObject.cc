// The parsed-object base's destructor body.
#include "KsqCliParsedObject.h"

KsqCliParsedObject::~KsqCliParsedObject() {}
