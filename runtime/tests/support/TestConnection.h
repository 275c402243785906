// A stand-in for a pooled HTTP client connection, for tests of what reads a
// response and its body: it records whether it was handed back for reuse or
// closed. Its streams, when given, are the connection's two directions.
#pragma once

#include "runtime/http/TMV_HttpClient.h"

namespace quorbel_test {

// What happened to a connection: handed back for reuse, or closed.
struct ConnectionFate {
  bool recycled = false;
  bool deleted = false;
};

class TestConnection : public TMV_HttpClient::Connection {
 public:
  // The fate must outlive the connection.
  explicit TestConnection(ConnectionFate& fate,
                          const TMV_InputStreamReference& input = TMV_InputStreamReference(),
                          const TMV_OutputStreamReference& output = TMV_OutputStreamReference())
      : m_fate(fate), m_input(input), m_output(output) {}
  ~TestConnection() override {
    if (!m_fate.recycled) m_fate.deleted = true;
  }
  TMV_InputStreamReference GetInputStream() override { return m_input; }
  TMV_OutputStreamReference GetOutputStream() override { return m_output; }
  TMV_Result GetInfo(TMV_SocketInfo&) override { return TMV_SUCCESS; }
  bool SupportsPersistence() override { return true; }
  bool IsRecycled() override { return false; }
  // Recycling hands the connection to the pool, which here is the end.
  TMV_Result Recycle() override {
    m_fate.recycled = true;
    delete this;
    return TMV_SUCCESS;
  }
  TMV_Result Abort() override { return TMV_SUCCESS; }

 private:
  ConnectionFate& m_fate;
  TMV_InputStreamReference m_input;
  TMV_OutputStreamReference m_output;
};

}  // namespace quorbel_test
