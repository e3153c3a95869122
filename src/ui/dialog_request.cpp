/*
 * Translates between flat key/value messages and dialog models. ModelFromRequest builds the model
 * that a request names and puts the requesting site on it; once the dialog has ended,
 * ReplyFromModel turns the outcome back into a message. Both directions name a dialog the same
 * way: its resource number as text, or a special word for the bare file browser, which has no
 * resource. Lists travel as a count plus one numbered key per item, starting at 0.
 */
#include "ui/dialog_request.h"

#include <string>

namespace fw::ui {

namespace {

// RowKey(2, "c", 0) gives "row.2.c.0".
std::string RowKey(int64_t row, std::string_view what, int64_t index) {
  return "row." + std::to_string(row) + "." + std::string(what) + "." + std::to_string(index);
}

std::vector<PickerRow> RowsFromRequest(const Message& request) {
  std::vector<PickerRow> rows;
  const int64_t count = request.GetInt(key::kRows, 0);
  // The upper bound keeps a huge count in the request from driving the loop; a count of 0 or less
  // gives no rows.
  for (int64_t r = 0; r < count && r < 100000; ++r) {
    PickerRow row;
    // Five cells are pushed whatever the request holds, so column indexes 0 to 4 exist in every
    // row.
    for (int64_t c = 0; c < 5; ++c) row.cells.push_back(request.GetOr(RowKey(r, "c", c)));
    const int64_t details = request.GetInt("row." + std::to_string(r) + ".details", 0);
    // Entry d pairs two keys with the same number: "row.0.l.3" goes with "row.0.v.3".
    for (int64_t d = 0; d < details && d < 1000; ++d) {
      row.details.emplace_back(request.GetOr(RowKey(r, "l", d)), request.GetOr(RowKey(r, "v", d)));
    }
    row.der = request.GetOr("row." + std::to_string(r) + ".der");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> BatchTextsFromRequest(const Message& request) {
  std::vector<std::string> texts;
  const int64_t count = request.GetInt(key::kCount, 0);
  // Text i is read from the prefix followed by i, which keeps the signing order that the list
  // shows.
  for (int64_t i = 0; i < count && i < 100000; ++i) {
    texts.push_back(request.GetOr(std::string(key::kTextPrefix) + std::to_string(i)));
  }
  return texts;
}

}  // namespace

namespace {
std::unique_ptr<DialogModel> NewModel(const Message& request, const DialogFs& fs);
}  // namespace

// The models with a path field keep a reference to fs, so it must outlive the returned model. An
// unknown dialog gives null, which the caller has to check.
std::unique_ptr<DialogModel> ModelFromRequest(const Message& request, const DialogFs& fs) {
  std::unique_ptr<DialogModel> model = NewModel(request, fs);
  if (model != nullptr) model->ShowSiteOrigin(request.GetOr(key::kOrigin));
  return model;
}

namespace {

std::unique_ptr<DialogModel> NewModel(const Message& request, const DialogFs& fs) {
  const std::string dialog = request.GetOr(key::kDialog);
  const PasswdRange range{static_cast<int32_t>(request.GetInt(key::kMin, 0)),
                          static_cast<int32_t>(request.GetInt(key::kMax, 16))};
  const std::string folder = request.GetOr(key::kFolder);
  const std::string name = request.GetOr(key::kName);
  const std::string* passwd = request.Get(key::kPasswd);
  // pw only views the string in the request, so no extra copy of the password is made here; an
  // absent password becomes an empty view.
  const std::string_view pw = passwd != nullptr ? std::string_view(*passwd) : std::string_view();
  // This is compared as text before the switch, because the bare browser is named by a word and
  // the switch reads the same key as a number.
  if (dialog == key::kOpenDialog) return std::make_unique<OpenFileModel>();
  switch (request.GetInt(key::kDialog, 0)) {
    case kSignConfirmDialogId:
      return std::make_unique<SignConfirmModel>(
          SignConfirmTexts{request.GetOr(key::kContent), request.GetOr(key::kSerial),
                           request.GetOr(key::kCommonName), request.GetOr(key::kValidFrom),
                           request.GetOr(key::kValidTo)});
    case kBatchSignConfirmDialogId:
      return std::make_unique<BatchSignConfirmModel>(
          BatchSignConfirmTexts{BatchTextsFromRequest(request), request.GetOr(key::kSerial),
                                request.GetOr(key::kCommonName), request.GetOr(key::kValidFrom),
                                request.GetOr(key::kValidTo)});
    case kRootConfirmDialogId:
      return std::make_unique<RootConfirmModel>(RootConfirmTexts{
          request.GetOr(key::kSubject), request.GetOr(key::kIssuer), request.GetOr(key::kValidFrom),
          request.GetOr(key::kValidTo), request.GetOr(key::kThumbprint)});
    case kKeyUseConfirmDialogId:
      // Without a count the value is 0, and the text about several uses appears only above 1.
      return std::make_unique<KeyUseConfirmModel>(
          KeyUseConfirmTexts{request.GetOr(key::kUse), request.GetOr(key::kCertificate),
                             request.GetOr(key::kContainer), request.GetInt(key::kCount, 0)});
    case kCardPinDialogId:
      return std::make_unique<CardPinModel>(CardPinTexts{
          request.GetOr(key::kToken), request.GetOr(key::kSerial),
          request.GetInt(key::kRetry, 0) != 0, request.GetInt(key::kFinalTry, 0) != 0});
    case kPfxFileDialogId:
      return std::make_unique<PfxFileModel>(folder, name, pw, range, fs);
    // The braces confine oldPw and newPw; without them the later case labels would jump over their
    // initialisation, which does not compile.
    case kChangePasswdDialogId: {
      const std::string* oldPw = request.Get(key::kOldPasswd);
      const std::string* newPw = request.Get(key::kNewPasswd);
      return std::make_unique<ChangePasswdModel>(
          folder, name, oldPw != nullptr ? std::string_view(*oldPw) : std::string_view(),
          newPw != nullptr ? std::string_view(*newPw) : std::string_view(), range, fs);
    }
    case kCertPickerDialogId:
      return std::make_unique<CertPickerModel>(RowsFromRequest(request));
    case kPasswdOnlyDialogId:
      return std::make_unique<PasswdOnlyModel>(pw);
    case kExportPfxDialogId:
      return std::make_unique<ExportPfxModel>(folder, name, pw, range, fs);
    case kExportFileDialogId:
      return std::make_unique<ExportFileModel>(folder, name, pw, range, fs);
    default:
      return nullptr;
  }
}

}  // namespace

// Gives back the value NewModel selects on: resource 204 becomes "204", resource 0 the browser's
// word.
std::string DialogKey(const DialogModel& model) {
  return model.resourceId() == 0 ? std::string(key::kOpenDialog)
                                 : std::to_string(model.resourceId());
}

Message ReplyFromModel(const DialogModel& model) {
  Message reply;
  reply.Set(key::kDialog, DialogKey(model));
  const bool ok = model.end() == DialogEnd::kOk;
  // Anything but OK is reported as 2, even a dialog that is still running.
  reply.SetInt(key::kEnd, ok ? 1 : 2);
  // A reply without OK carries just the dialog and its end, so no typed password leaves the model.
  if (!ok) return reply;
  // The checks below are independent rather than an else chain, because one model can match
  // several: a PfxFileModel supplies folder and name here and its password further down.
  if (const auto* m = dynamic_cast<const PfxDialogModel*>(&model)) {
    reply.Set(key::kFolder, m->folder());
    reply.Set(key::kName, m->name());
  }
  // The dialogs with one password field.
  auto passwd = [&reply](const auto* m) {
    if (m != nullptr) reply.Set(key::kPasswd, m->passwd());
  };
  // The cast gives null for a model of another type and the lambda then does nothing, so at most
  // one of these four calls sets the password.
  passwd(dynamic_cast<const PfxFileModel*>(&model));
  passwd(dynamic_cast<const ExportPfxModel*>(&model));
  passwd(dynamic_cast<const ExportFileModel*>(&model));
  passwd(dynamic_cast<const PasswdOnlyModel*>(&model));
  if (const auto* m = dynamic_cast<const CardPinModel*>(&model)) reply.Set(key::kPin, m->pin());
  if (const auto* m = dynamic_cast<const ChangePasswdModel*>(&model)) {
    reply.Set(key::kOldPasswd, m->oldPasswd());
    reply.Set(key::kNewPasswd, m->newPasswd());
    reply.Set(key::kConfirm, m->confirmation());
  }
  // The index counts from 0 in the order of the request's rows, so the requester can map it
  // straight back to its own list.
  if (const auto* m = dynamic_cast<const CertPickerModel*>(&model))
    reply.SetInt(key::kIndex, m->chosen());
  if (const auto* m = dynamic_cast<const OpenFileModel*>(&model)) reply.Set(key::kPath, m->path());
  return reply;
}

}  // namespace fw::ui
