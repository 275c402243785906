// Deletes the runtime's process-wide singletons when the process exits.
// Any thread may call; see each operation.
#pragma once

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/text/TMV_List.h"

class TMV_AutomaticCleaner {
 public:
  // What the cleaner may delete: the environment proxy selector and the HTTP
  // connection manager derive from it besides their main base.
  class Singleton {
   public:
    virtual ~Singleton() = default;
  };

  // The process's cleaner, made on first use. Its destructor runs among the
  // exit handlers after main returns, before the destructors of every static
  // that was complete before it; the runtime's other statics are never
  // destroyed, so nothing a singleton's destructor uses is gone by then.
  static TMV_AutomaticCleaner& GetInstance();

  // A cleaner of its own for a caller that deletes it (tests use one). The
  // process's cleaner comes from GetInstance.
  TMV_AutomaticCleaner() = default;

  // Deletes, in this order: the HTTP connection manager (which stops and
  // joins its thread and closes the pooled connections while the other
  // singletons still exist), then every registered singleton, the most
  // recently registered first. Runs on the thread that exits the process,
  // after the application has stopped its own threads.
  ~TMV_AutomaticCleaner();

  TMV_AutomaticCleaner(const TMV_AutomaticCleaner&) = delete;
  TMV_AutomaticCleaner& operator=(const TMV_AutomaticCleaner&) = delete;

  // Takes ownership of the object and puts it at the front of the deletion
  // order; an object registered before moves to the front rather than being
  // listed twice. TMV_ERROR_INVALID_PARAMETERS for null, else 0.
  TMV_Result Register(Singleton* singleton);

  // Takes ownership of the HTTP connection manager, which is deleted before
  // every other singleton. A manager stored earlier is forgotten, not
  // deleted: there is only one per process. Always 0.
  TMV_Result RegisterHttpConnectionManager(Singleton* manager);

 private:
  // Lock order: the singleton lock (held by whoever creates a singleton)
  // before this one.
  TMV_Mutex m_lock;
  TMV_List<Singleton*> m_singletons TMV_GUARDED_BY(m_lock);             // owned, deletion order
  Singleton* m_httpConnectionManager TMV_GUARDED_BY(m_lock) = nullptr;  // owned
};
