/*
 * Builds and reads HTTP message bodies and a few headers for the device stack. Every body setter
 * goes through UseEntity, which returns the message's entity or creates one and hands it to the
 * message, and then attaches an input stream to that entity. The readers take the entity's input
 * stream and either copy it into text for the content length or feed it to an XML parser whose
 * tree the caller owns on success. The header getters share CopyHeader, which empties the output
 * first and fails when the header is absent.
 */
#include "upnp/http/FRW_HttpTools.h"

#include <cstring>
#include <memory>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/streams/TMV_StreamToStreamCopy.h"
#include "runtime/streams/TMV_StringOutputStream.h"
#include "runtime/xml/TMV_XmlParser.h"
#include "upnp/http/FRW_HttpRequestBody.h"

namespace {

// The message's entity, given to it first when it has none.
TMV_Result UseEntity(TMV_HttpMessage& message, TMV_HttpEntity*& entity) {
  entity = message.GetEntity();
  if (entity != nullptr) return TMV_SUCCESS;
  // The new entity stays owned by the unique_ptr until SetEntity succeeds, so on failure it is
  // deleted on return and the message is left without one.
  std::unique_ptr<TMV_HttpEntity> created(new TMV_HttpEntity());
  const TMV_Result result = message.SetEntity(created.get());
  if (TMV_Failed(result)) return result;
  // Ownership passes to the message only after SetEntity has accepted the entity, so this release
  // must stay after that check.
  entity = created.release();
  return TMV_SUCCESS;
}

TMV_Result CopyHeader(const TMV_HttpMessage& message, const char* name, TMV_String& value) {
  value.Clear();
  const TMV_String* found = message.GetHeaders().GetHeaderValue(name);
  // The output stays empty from Clear when the header is missing.
  if (found == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  value = *found;
  return TMV_SUCCESS;
}

}  // namespace

// ---- Bodies ----

TMV_Result FRW_HttpTools::SetBodyText(TMV_HttpMessage& message, const TMV_String& text,
                                      TMV_HttpEntity** entity) {
  return SetBodyBytes(message, text.GetChars(), text.GetLength(), entity);
}

TMV_Result FRW_HttpTools::SetBodyBytes(TMV_HttpMessage& message, const void* data, size_t length,
                                       TMV_HttpEntity** entity) {
  // This returns before the null check, so SetBodyCText(nullptr) and empty texts succeed without
  // creating or touching an entity.
  if (length == 0) return TMV_SUCCESS;
  if (data == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  // The memory stream takes a 32-bit length, so a longer buffer is refused here rather than cut
  // short by the cast below.
  if (length > UINT32_MAX) return TMV_ERROR_OUT_OF_RANGE;
  TMV_Reference<TMV_MemoryStream> stream(new TMV_MemoryStream(data, static_cast<uint32_t>(length)));
  TMV_HttpEntity* used = nullptr;
  const TMV_Result result = UseEntity(message, used);
  if (TMV_Failed(result)) return result;
  // The out entity is filled before the stream is attached, so the caller gets it even when
  // SetInputStream fails.
  if (entity != nullptr) *entity = used;
  return used->SetInputStream(TMV_InputStreamReference(stream), true);
}

TMV_Result FRW_HttpTools::SetBodyCText(TMV_HttpMessage& message, const char* text,
                                       TMV_HttpEntity** entity) {
  return SetBodyBytes(message, text, text != nullptr ? strlen(text) : 0, entity);
}

TMV_Result FRW_HttpTools::SetBodyStream(TMV_HttpMessage& message,
                                        const TMV_InputStreamReference& stream,
                                        TMV_HttpEntity** entity) {
  TMV_HttpEntity* used = nullptr;
  const TMV_Result result = UseEntity(message, used);
  if (TMV_Failed(result)) return result;
  if (entity != nullptr) *entity = used;
  return used->SetInputStream(stream, true);
}

TMV_Result FRW_HttpTools::GetBodyText(const TMV_HttpMessage& message, TMV_String& text) {
  const TMV_HttpEntity* entity = message.GetEntity();
  if (entity == nullptr) return TMV_FAILURE;
  TMV_InputStreamReference stream;
  if (TMV_Failed(entity->GetInputStream(stream)) || stream.IsNull()) return TMV_FAILURE;
  TMV_StringOutputStream out(text);
  return TMV_StreamToStreamCopy(*stream, out, 0, entity->GetContentLength());
}

TMV_Result FRW_HttpTools::GetBodyXml(const TMV_HttpMessage& message, TMV_XmlElementNode*& element) {
  element = nullptr;
  const TMV_HttpEntity* entity = message.GetEntity();
  if (entity == nullptr) return TMV_FAILURE;
  TMV_InputStreamReference stream;
  if (TMV_Failed(entity->GetInputStream(stream)) || stream.IsNull()) return TMV_FAILURE;
  // Read in pieces, so that nothing but the tree and the parser's
  // collectors is held beside the body, and those within the limit.
  TMV_XmlParser parser(true);
  parser.SetMaxBytes(FRW_HTTP_REQUEST_BODY_PARSE_LIMIT);
  parser.SetMaxNodes(FRW_HTTP_REQUEST_BODY_PARSE_NODES);
  uint64_t size = entity->GetContentLength();
  TMV_XmlElementNode* root = nullptr;
  const TMV_Result result = parser.Parse(*stream, size, root);
  if (TMV_Failed(result)) {
    // A failed parse may still leave a partial tree in root; deleting it here (a no-op for null)
    // keeps element null on every failure.
    delete root;
    return result;
  }
  element = root;
  return TMV_SUCCESS;
}

// The runtime's parser hands out only element roots, so a root that is not
// an element cannot arise here.
TMV_Result FRW_HttpTools::ParseXmlText(const TMV_String& text, TMV_XmlElementNode*& element) {
  element = nullptr;
  TMV_XmlParser parser(true);
  TMV_XmlElementNode* root = nullptr;
  // This parse sets no byte or node limits, unlike GetBodyXml.
  const TMV_Result result = parser.Parse(text.GetChars(), text.GetLength(), root);
  if (TMV_Failed(result)) {
    delete root;
    return result;
  }
  element = root;
  return TMV_SUCCESS;
}

// ---- Connection and headers ----

TMV_Result FRW_HttpTools::SetHost(TMV_HttpRequest& request, const char* host) {
  return request.GetHeaders().SetHeader(TMV_HTTP_HEADER_HOST, host, true);
}

TMV_Result FRW_HttpTools::GetHost(const TMV_HttpRequest& request, TMV_String& host) {
  return CopyHeader(request, TMV_HTTP_HEADER_HOST, host);
}

TMV_Result FRW_HttpTools::GetContentType(const TMV_HttpMessage& message, TMV_String& type) {
  return CopyHeader(message, TMV_HTTP_HEADER_CONTENT_TYPE, type);
}

TMV_Result FRW_HttpTools::GetContentLength(const TMV_HttpMessage& message, uint64_t& length) {
  length = 0;
  const TMV_String* value = message.GetHeaders().GetHeaderValue(TMV_HTTP_HEADER_CONTENT_LENGTH);
  // A missing header is an error, distinct from a header that says 0, though length reads 0 in
  // both cases.
  if (value == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return value->ToInteger64U(length, true);
}

bool FRW_HttpTools::BodyIsRewindable(const TMV_HttpMessage& message) {
  const TMV_HttpEntity* entity = message.GetEntity();
  if (entity == nullptr) return true;
  TMV_InputStreamReference stream;
  if (TMV_Failed(entity->GetInputStream(stream)) || stream.IsNull()) return true;
  uint64_t position = 0;
  // Seeking back to the position just told tests seekability without moving the stream when both
  // calls succeed; a stream that cannot do either counts as readable only once.
  return TMV_Succeeded(stream->Tell(position)) && TMV_Succeeded(stream->Seek(position));
}
