/*
 * Starts frameTransform as the identity: entries 0, 5, 10 and 15 are 1.
 */
#include "kvxindex/fotheran_index.h"

fotheranIndex::fotheranIndex() {
  for (int i = 0; i < 16; ++i) frameTransform[i] = (i % 5 == 0) ? 1.0 : 0.0;
}
