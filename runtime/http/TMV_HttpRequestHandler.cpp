/*
 * Writes a response's entity body: the default SendResponseBody hands off to SendEntityBody, which
 * copies the entity's stream to the output, through a chunked encoder when the entity is chunked,
 * and then flushes the output.
 */
#include "runtime/http/TMV_HttpRequestHandler.h"

#include "runtime/http/TMV_HttpChunkedStreams.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/streams/TMV_StreamToStreamCopy.h"

TMV_Result TMV_HttpRequestHandler::SendResponseBody(const TMV_HttpRequestContext& context,
                                                    TMV_HttpResponse& response,
                                                    TMV_OutputStream& output) {
  (void)context;
  return SendEntityBody(response, output);
}

TMV_Result TMV_HttpRequestHandler::SendEntityBody(TMV_HttpResponse& response,
                                                  TMV_OutputStream& output) {
  TMV_HttpEntity* entity = response.GetEntity();
  if (entity == nullptr) return TMV_SUCCESS;
  TMV_InputStreamReference body;
  // A missing entity or body stream sends no body and still reports success, so the head already
  // written stands alone.
  if (TMV_Failed(entity->GetInputStream(body))) return TMV_SUCCESS;
  // A length of 0 copies to the end of the stream; a declared length of 0
  // must send nothing, or the bytes would be read as the next response.
  uint64_t size = entity->IsContentLengthKnown() ? entity->GetContentLength() : 0;
  if (entity->IsChunked()) {
    TMV_HttpChunkedOutputStream chunked(output);
    TMV_Result result = TMV_StreamToStreamCopy(*body, chunked, 0, size);
    if (TMV_Succeeded(result)) {
      result = chunked.Finish();
    } else {
      // After a failed copy no last chunk is written, so the peer cannot take the cut-off body as
      // whole.
      chunked.Abandon();
    }
    if (TMV_Succeeded(result)) result = output.Flush();
    return result;
  }
  if (entity->IsContentLengthKnown() && size == 0) return output.Flush();
  TMV_Result result = TMV_StreamToStreamCopy(*body, output, 0, size);
  if (TMV_Succeeded(result)) result = output.Flush();
  return result;
}
