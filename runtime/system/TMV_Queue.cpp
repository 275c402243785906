/*
 * Creates each generic queue as a POSIX queue owned by the caller.
 */
#include "runtime/system/TMV_Queue.h"

#include "runtime/system/TMV_PosixQueue.h"

TMV_GenericQueue* TMV_GenericQueue::CreateInstance(uint32_t maxItems) {
  return new TMV_PosixQueue(maxItems);
}
