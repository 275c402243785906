// The facade's functions on their own: null handles, required texts,
// creation choices, the status text, and values pushed while the device is
// stopped.
#include "receiver/facade/dlna_renderer.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "receiver/facade/dlna_renderer_internal.h"
#include "receiver/tests/support/RendererTesting.h"
#include "runtime/tests/support/TestNetwork.h"

namespace {

using quorbel_test::Answer;
using quorbel_test::ElementText;

// Each row records its own line, because every lambda runs from the one loop line and a failure
// would otherwise not say which call failed.
TEST(FacadeHandle, every_function_answers_a_null_handle_with_its_failure_value) {
  const struct {
    int line;
    std::function<int32_t()> call;
  } cases[] = {
      {__LINE__, [] { return dlna_start(nullptr); }},
      {__LINE__, [] { return dlna_stop(nullptr); }},
      {__LINE__, [] { return dlna_restart(nullptr); }},
      {__LINE__, [] { return dlna_set_sink_protocol_info(nullptr, "x"); }},
      {__LINE__,
       [] { return dlna_set_device_info(nullptr, "a", "b", "c", "d", "e", "f", "g", "h"); }},
      {__LINE__, [] { return dlna_set_position(nullptr, 1, "0:00:01", "0:00:02"); }},
      {__LINE__, [] { return dlna_set_transport_state(nullptr, "PLAYING"); }},
      {__LINE__, [] { return dlna_set_transport_status(nullptr, "OK"); }},
      {__LINE__, [] { return dlna_set_volume(nullptr, 5); }},
      {__LINE__, [] { return dlna_set_mute(nullptr, 1); }},
      {__LINE__, [] { return dlna_set_uri(nullptr, "http://a/", "m"); }},
      {__LINE__, [] { return dlna_set_play_mode(nullptr, "NORMAL"); }},
  };
  // Every state-changing call must return -1 on a null handle.
  for (const auto& c : cases) EXPECT_EQ(-1, c.call()) << "line " << c.line;
  // The port query gives 0 and destroy takes null without effect; neither has a failure code of
  // its own.
  EXPECT_EQ(0, dlna_get_http_port(nullptr));
  dlna_destroy(nullptr);

  char buffer[32];
  // A null handle still writes "no renderer", and the return is its length, 11, without the
  // terminator.
  EXPECT_EQ(11, dlna_get_status(nullptr, buffer, sizeof buffer));
  EXPECT_STREQ("no renderer", buffer);
}

TEST(FacadeHandle, required_texts_are_refused_when_null) {
  // A handle can be created with no name, uuid, port or callbacks.
  dlna_renderer* handle = dlna_create(nullptr, nullptr, 0, nullptr);
  ASSERT_NE(nullptr, handle);
  // Each required text refused here leaves the handle unchanged and usable for the optional cases
  // that follow.
  EXPECT_EQ(-1, dlna_set_transport_state(handle, nullptr));
  EXPECT_EQ(-1, dlna_set_transport_status(handle, nullptr));
  EXPECT_EQ(-1, dlna_set_play_mode(handle, nullptr));
  EXPECT_EQ(-1, dlna_set_sink_protocol_info(handle, nullptr));
  // Optional texts are skipped, the push still succeeds.
  EXPECT_EQ(0, dlna_set_uri(handle, nullptr, nullptr));
  EXPECT_EQ(0, dlna_set_position(handle, 3, nullptr, nullptr));
  dlna_destroy(handle);
}

TEST(FacadeHandle, create_takes_the_name_uuid_and_port) {
  const struct {
    int line;
    const char* name;
    const char* uuid;
    int32_t port;
    const char* friendlyName;
    uint16_t askedPort;
  } cases[] = {
      {__LINE__, nullptr, nullptr, 0, "quorbel", 0},
      {__LINE__, "Kitchen", "5f2a1c3e-7b4d-4e8f-9a10-00000000d002", 49494, "Kitchen", 49494},
      {__LINE__, "", "", -1, "", 0},
      {__LINE__, "x", nullptr, 70000, "x", 4464},
      {__LINE__, "x", nullptr, 65536, "x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    dlna_renderer* handle = dlna_create(c.name, c.uuid, c.port, nullptr);
    ASSERT_NE(nullptr, handle);
    FRW_MediaRenderer& renderer = *handle->renderer;
    EXPECT_STREQ(c.friendlyName, renderer.GetFriendlyName().GetChars());
    EXPECT_EQ(c.askedPort, dlna_get_http_port(handle));
    // A null or empty uuid makes the renderer produce one of its own, checked only by its
    // 36-character length.
    if (c.uuid != nullptr && c.uuid[0] != '\0') {
      EXPECT_STREQ(c.uuid, renderer.GetUuid().GetChars());
    } else {
      EXPECT_EQ(36u, renderer.GetUuid().GetLength());
    }
    EXPECT_STREQ(FRW_MEDIA_RENDERER_TYPE, renderer.GetType().GetChars());
    // No callback record means no delegate is made.
    EXPECT_EQ(nullptr, handle->delegate);
    // Creation alone never starts the controller.
    EXPECT_FALSE(handle->upnp->IsStarted());
    dlna_destroy(handle);
  }
}

TEST(FacadeHandle, status_text_is_cut_to_the_buffer) {
  dlna_renderer* handle = dlna_create("x", nullptr, 0, nullptr);
  ASSERT_NE(nullptr, handle);
  char buffer[16];
  std::memset(buffer, 'z', sizeof buffer);
  // The return is the count of characters written, without the terminator: "running" fits 16 bytes
  // as 7.
  EXPECT_EQ(7, dlna_get_status(handle, buffer, sizeof buffer));
  EXPECT_STREQ("running", buffer);
  // A 4-byte buffer takes 3 characters plus the terminator, so "run" and 3.
  EXPECT_EQ(3, dlna_get_status(handle, buffer, 4));
  EXPECT_STREQ("run", buffer);
  // A 1-byte buffer takes only the terminator.
  EXPECT_EQ(0, dlna_get_status(handle, buffer, 1));
  EXPECT_STREQ("", buffer);
  buffer[0] = 'z';
  // A zero size writes nothing, so the 'z' set above survives; a null buffer also returns 0.
  EXPECT_EQ(0, dlna_get_status(handle, buffer, 0));
  EXPECT_EQ('z', buffer[0]);
  EXPECT_EQ(0, dlna_get_status(handle, nullptr, 16));
  dlna_destroy(handle);
}

// The callbacks are copied: the caller's record may go at once.
TEST(FacadeHandle, create_copies_the_callback_record) {
  quorbel_test::CallRecord calls;
  dlna_callbacks* record = new dlna_callbacks(calls.Callbacks());
  dlna_renderer* handle = dlna_create("x", nullptr, 0, record);
  // The record is freed before the delegate is used, so the delegate must hold its own copy.
  delete record;
  ASSERT_NE(nullptr, handle);
  ASSERT_NE(nullptr, handle->delegate);
  FRW_Service service(nullptr, FRW_AV_TRANSPORT_TYPE, "id", "AVTransport", nullptr);
  ASSERT_EQ(TMV_SUCCESS, service.ParseScpd(FRW_AV_TRANSPORT_SCPD));
  TMV_Reference<FRW_Action> play(new FRW_Action(service.FindActionDesc("Play")));
  // Playing through the delegate records "play", which can only come from the copied callbacks.
  EXPECT_EQ(TMV_SUCCESS, handle->delegate->OnPlay(play));
  EXPECT_EQ("play", calls.Take());
  dlna_destroy(handle);
}

// RenderingControl has no SetVolumeDB action, so neither handler is ever
// reached by a controller; both still answer.
TEST(FacadeHandle, set_volume_db_is_taken_without_effect_by_the_delegate_only) {
  quorbel_test::CallRecord calls;
  dlna_renderer* handle = dlna_create("x", nullptr, 0, &calls.Callbacks());
  ASSERT_NE(nullptr, handle);
  FRW_Service service(nullptr, FRW_RENDERING_CONTROL_TYPE, "id", "RenderingControl", nullptr);
  ASSERT_EQ(TMV_SUCCESS, service.ParseScpd(FRW_RENDERING_CONTROL_SCPD));
  EXPECT_EQ(nullptr, service.FindActionDesc("SetVolumeDB"));
  TMV_Reference<FRW_Action> action(new FRW_Action(service.FindActionDesc("SetVolume")));
  // Without a delegate set on the renderer, the handler answers not implemented.
  EXPECT_EQ(TMV_ERROR_NOT_IMPLEMENTED, handle->renderer->OnSetVolumeDB(action));
  handle->renderer->SetDelegate(handle->delegate);
  // Once the delegate is set it accepts the action, sets no error code and calls no callback.
  EXPECT_EQ(TMV_SUCCESS, handle->renderer->OnSetVolumeDB(action));
  EXPECT_EQ(0, action->GetErrorCode());
  EXPECT_EQ("", calls.Take());
  dlna_destroy(handle);
}

// Pushes made before the first start are kept and answered once the
// services exist; so is the sink list set before it.
TEST(FacadeHandle, values_pushed_while_stopped_are_answered_after_the_start) {
  // Skips the test where the test network is not set up.
  QUORBEL_REQUIRE_TEST_NETWORK();
  dlna_renderer* handle = dlna_create("x", nullptr, 0, nullptr);
  ASSERT_NE(nullptr, handle);
  ASSERT_EQ(0, dlna_set_sink_protocol_info(handle, "http-get:*:video/mp4:*"));
  // This pushed volume, 12345678, is expected back as 1234567 by the GetVolume row below.
  ASSERT_EQ(0, dlna_set_volume(handle, 12345678));
  ASSERT_EQ(0, dlna_set_transport_state(handle, "PAUSED_PLAYBACK"));
  ASSERT_EQ(0, dlna_set_uri(handle, "http://10.77.0.2/v.mkv", ""));
  // Track -4 is expected back as "1" by the GetPositionInfo row, and the null duration is skipped.
  ASSERT_EQ(0, dlna_set_position(handle, -4, "0:00:09", nullptr));
  {
    // The server serves the renderer directly, without dlna_start, and stops at the end of this
    // scope, before the services are released below.
    quorbel_test::DeviceServer server(*handle->renderer);
    ASSERT_TRUE(server.IsServing());
    const struct {
      int line;
      const char* type;
      const char* action;
      const char* arguments;
      const char* output;
      const char* value;
    } cases[] = {
        {__LINE__, FRW_RENDERING_CONTROL_TYPE, "GetVolume",
         "<InstanceID>0</InstanceID><Channel>Master</Channel>", "CurrentVolume", "1234567"},
        {__LINE__, FRW_AV_TRANSPORT_TYPE, "GetTransportInfo", "<InstanceID>0</InstanceID>",
         "CurrentTransportState", "PAUSED_PLAYBACK"},
        {__LINE__, FRW_AV_TRANSPORT_TYPE, "GetMediaInfo", "<InstanceID>0</InstanceID>",
         "CurrentURI", "http://10.77.0.2/v.mkv"},
        {__LINE__, FRW_AV_TRANSPORT_TYPE, "GetPositionInfo", "<InstanceID>0</InstanceID>", "Track",
         "1"},
        {__LINE__, FRW_CONNECTION_MANAGER_TYPE, "GetProtocolInfo", "", "Sink",
         "http-get:*:video/mp4:*"},
    };
    for (const auto& c : cases) {
      Answer answer;
      ASSERT_TRUE(server.Exchange(
          quorbel_test::SoapRequest(*handle->renderer, c.type, c.action, c.arguments), answer));
      // Each row sends one SOAP request and compares the named output element with the kept value.
      EXPECT_EQ(c.value, ElementText(answer.body, c.output)) << "line " << c.line;
    }
    // An empty sink text gives the built-in list at the next start, and
    // empties the variable now.
    ASSERT_EQ(0, dlna_set_sink_protocol_info(handle, ""));
    Answer answer;
    ASSERT_TRUE(
        server.Exchange(quorbel_test::SoapRequest(*handle->renderer, FRW_CONNECTION_MANAGER_TYPE,
                                                  "GetProtocolInfo", ""),
                        answer));
    EXPECT_EQ("", ElementText(answer.body, "Sink"));
  }
  // Releasing and rebuilding the services repeats what a start does: the ConnectionManager
  // variable gets the built-in list, while the renderer's own sink text stays empty.
  handle->renderer->ReleaseContents();
  ASSERT_EQ(TMV_SUCCESS, handle->renderer->CreateServices());
  TMV_String sink;
  FRW_Service* cm = nullptr;
  ASSERT_EQ(TMV_SUCCESS, handle->renderer->FindServiceByType(FRW_CONNECTION_MANAGER_TYPE, cm));
  ASSERT_EQ(TMV_SUCCESS, cm->GetStateVariableValue("SinkProtocolInfo", sink));
  EXPECT_STREQ(FRW_BUILTIN_SINK_PROTOCOL_INFO, sink.GetChars());
  EXPECT_STREQ("", handle->renderer->GetSinkProtocolInfo().GetChars());
  dlna_destroy(handle);
}

}  // namespace
