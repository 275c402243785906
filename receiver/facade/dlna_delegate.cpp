// The delegate between the media renderer and the application's callbacks.
#include "receiver/facade/dlna_delegate.h"

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_Reference.h"
#include "upnp/core/FRW_Action.h"

namespace {

constexpr int32_t kErrorNextUriNotImplemented = 701;
constexpr const char* kErrorNextUriNotImplementedText = "Not implemented";

// The argument's text; a missing one reads as empty, never null.
TMV_String ArgumentText(const FRW_Action& action, const char* name) {
  TMV_String value;
  // A missing argument leaves the text empty, which is what is passed on.
  (void)action.GetArgumentValue(name, value);
  return value;
}

// Runs on the connection thread of each control request; the record is
// copied at construction and never changed, so several may run at once.
class Delegate : public FRW_MediaRendererDelegate {
 public:
  explicit Delegate(const dlna_callbacks& callbacks) : m_callbacks(callbacks) {}
  ~Delegate() override = default;

  // The same answer for any connection: there is only one.
  TMV_Result OnGetCurrentConnectionInfo(const TMV_Reference<FRW_Action>& action) override {
    static const char* const kValues[][2] = {
        {"RcsID", "0"},
        {"AVTransportID", "0"},
        {"ProtocolInfo", ""},
        {"PeerConnectionManager", ""},
        {"PeerConnectionID", "-1"},
        {"Direction", "Input"},
        {"Status", "OK"},
    };
    for (const auto& value : kValues) {
      // Each value is allowed by its variable.
      (void)action->SetArgumentValue(value[0], value[1]);
    }
    return TMV_SUCCESS;
  }

  TMV_Result OnNext(const TMV_Reference<FRW_Action>& /*action*/) override {
    if (m_callbacks.on_next != nullptr) m_callbacks.on_next(m_callbacks.user_data);
    return TMV_SUCCESS;
  }

  TMV_Result OnPause(const TMV_Reference<FRW_Action>& /*action*/) override {
    if (m_callbacks.on_pause != nullptr) m_callbacks.on_pause(m_callbacks.user_data);
    return TMV_SUCCESS;
  }

  // "Speed" can only be "1": the device stack refuses any other.
  TMV_Result OnPlay(const TMV_Reference<FRW_Action>& /*action*/) override {
    if (m_callbacks.on_play != nullptr) m_callbacks.on_play(m_callbacks.user_data);
    return TMV_SUCCESS;
  }

  TMV_Result OnPrevious(const TMV_Reference<FRW_Action>& /*action*/) override {
    if (m_callbacks.on_previous != nullptr) m_callbacks.on_previous(m_callbacks.user_data);
    return TMV_SUCCESS;
  }

  TMV_Result OnSeek(const TMV_Reference<FRW_Action>& action) override {
    const TMV_String unit = ArgumentText(*action, "Unit");
    const TMV_String target = ArgumentText(*action, "Target");
    if (m_callbacks.on_seek != nullptr) {
      m_callbacks.on_seek(m_callbacks.user_data, unit.GetChars(), target.GetChars());
    }
    return TMV_SUCCESS;
  }

  TMV_Result OnStop(const TMV_Reference<FRW_Action>& /*action*/) override {
    if (m_callbacks.on_stop != nullptr) m_callbacks.on_stop(m_callbacks.user_data);
    return TMV_SUCCESS;
  }

  // A URI the player must not open fails without an error code, so the
  // controller gets 501 "Action Failed" and nothing is played.
  TMV_Result OnSetAVTransportURI(const TMV_Reference<FRW_Action>& action) override {
    TMV_String uri = ArgumentText(*action, "CurrentURI");
    TMV_String metadata = ArgumentText(*action, "CurrentURIMetaData");
    if (!dlna_accept_cast_uri(uri)) return TMV_ERROR_INVALID_PARAMETERS;
    if (metadata.GetLength() > DLNA_MAX_METADATA_LENGTH) metadata.Clear();
    if (m_callbacks.on_set_uri != nullptr) {
      m_callbacks.on_set_uri(m_callbacks.user_data, uri.GetChars(), metadata.GetChars());
    }
    return TMV_SUCCESS;
  }

  TMV_Result OnSetNextAVTransportURI(const TMV_Reference<FRW_Action>& action) override {
    (void)action->SetError(kErrorNextUriNotImplemented, kErrorNextUriNotImplementedText);
    return TMV_FAILURE;
  }

  TMV_Result OnSetPlayMode(const TMV_Reference<FRW_Action>& action) override {
    const TMV_String mode = ArgumentText(*action, "NewPlayMode");
    if (m_callbacks.on_set_play_mode != nullptr) {
      m_callbacks.on_set_play_mode(m_callbacks.user_data, mode.GetChars());
    }
    return TMV_SUCCESS;
  }

  // The number goes on as sent: the application clamps it.
  TMV_Result OnSetVolume(const TMV_Reference<FRW_Action>& action) override {
    int32_t volume = 0;
    if (TMV_Failed(action->GetArgumentValueInt("DesiredVolume", volume))) {
      return TMV_ERROR_INVALID_PARAMETERS;
    }
    if (m_callbacks.on_set_volume != nullptr)
      m_callbacks.on_set_volume(m_callbacks.user_data, volume);
    return TMV_SUCCESS;
  }

  // The SCPD has no SetVolumeDB action; nothing to do.
  TMV_Result OnSetVolumeDB(const TMV_Reference<FRW_Action>& /*action*/) override {
    return TMV_SUCCESS;
  }

  TMV_Result OnGetVolumeDBRange(const TMV_Reference<FRW_Action>& action) override {
    // Both lie in the range of "VolumeDB".
    (void)action->SetArgumentValue("MinValue", "-10240");
    (void)action->SetArgumentValue("MaxValue", "0");
    return TMV_SUCCESS;
  }

  TMV_Result OnSetMute(const TMV_Reference<FRW_Action>& action) override {
    bool mute = false;
    if (TMV_Failed(action->GetArgumentValueBool("DesiredMute", mute))) {
      return TMV_ERROR_INVALID_PARAMETERS;
    }
    if (m_callbacks.on_set_mute != nullptr) m_callbacks.on_set_mute(m_callbacks.user_data, mute);
    return TMV_SUCCESS;
  }

 private:
  const dlna_callbacks m_callbacks;
};

}  // namespace

FRW_MediaRendererDelegate* dlna_new_delegate(const dlna_callbacks& callbacks) {
  return new Delegate(callbacks);
}

bool dlna_accept_cast_uri(TMV_String& uri) {
  uri.Trim(" \t\r\n");
  if (uri.IsEmpty()) return true;
  if (uri.GetLength() > DLNA_MAX_URI_LENGTH) return false;
  if (!uri.StartsWith("http://", true) && !uri.StartsWith("https://", true)) return false;
  // By length: an inner NUL byte would end a scan by terminator early.
  const char* chars = uri.GetChars();
  for (uint32_t i = 0; i < uri.GetLength(); ++i) {
    const unsigned char c = static_cast<unsigned char>(chars[i]);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}
