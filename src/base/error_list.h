// The error codes: one row per code with its name (the ec:: constant) and
// its catalogue text (UTF-8, one %d that receives the code). The constants
// (base/error_codes.h) and the message catalogue (engine/catalogue.cpp) are
// both written from this list, so a code's number is written here only.
// Subsystems may give a code a local alias, never a number.
//
//   #define X(CODE, NAME, TEXT) ...
//   FW_ERROR_CODES(X)
//
// FW_UNLISTED_ERROR_CODES are codes with a name but no catalogue text (they
// read as the default text "錯誤碼未定義(%d) ").
#pragma once

// clang-format off
#define FW_ERROR_CODES(X) \
  X(0, kSuccess, "成功(%d)") \
  X(1001, kCannotCreateFolder, "無法建立目錄(%d)") \
  X(1002, kFileCannotRead, "檔案無法讀取(%d)") \
  X(1003, kFileCannotWrite, "檔案無法寫入(%d)") \
  X(1101, kCertFileMissing, "憑證檔不存在(%d)") \
  X(1102, kCertFileCannotRead, "憑證檔無法讀取(%d)") \
  X(1103, kCertFileCannotWrite, "憑證檔無法寫入(%d)") \
  X(1201, kPropertyFileMissing, "PROPERTY 檔不存在(%d)") \
  X(1202, kPropertyFileCannotRead, "PROPERTY 檔無法讀取(%d)") \
  X(1203, kPropertyFileCannotWrite, "PROPERTY 檔無法寫入(%d)") \
  X(1500, kProtectedMode, "IE 受保護模式已啟動, 請加入信任網站, 並使用預設保護模式(關閉)(%d)") \
  X(1501, kWeakRsaKey, "RSA 產生弱金鑰, 無法使用(%d)") \
  X(3001, kNotAuthenticated, "尚未認證(%d)") \
  X(3002, kAuthenticationFailed, "認證失敗(%d)") \
  X(3003, kHostNotTrusted, "下單主機不受信任, 認證失敗(%d)") \
  X(3004, kAuthenticationIdWrong, "認證(回覆)識別元錯誤, 認證失敗(%d)") \
  X(3005, kAuthenticatedTwice, "重複認證(%d)") \
  X(3201, kCardServiceStopped, "智慧卡服務, 已經停止(%d)") \
  X(3202, kCardTimeout, "智慧卡拔插, 作業逾時(%d)") \
  X(3203, kCardInsertion, "智慧卡拔插錯誤(%d)") \
  X(3204, kCardLocked, "智慧卡密碼錯誤次數過多, 已經鎖住(%d)") \
  X(3205, kCardServiceHalted, "智慧卡服務已經停止(%d)") \
  X(3206, kCardPinWrong, "智慧卡密碼錯誤(%d)") \
  X(3207, kCardReaderDisabled, "發現停用的智慧卡載具(裝置), 請先排除此問題(%d)") \
  X(3301, kCertRuleDecrypt, "憑證規則解密失敗(%d)") \
  X(3302, kCertRuleContent, "憑證規則內容錯誤(%d)") \
  X(5001, kGeneral, "一般錯誤(%d)") \
  X(5002, kMemory, "配置記憶體發生錯誤(%d)") \
  X(5003, kMemoryShort, "配置記憶體不足(%d)") \
  X(5004, kNotSupported, "不支援的功能(%d)") \
  X(5005, kBadParameter, "錯誤的參數(%d)") \
  X(5006, kHandle, "Handle錯誤(%d)") \
  X(5008, kBase64, "Base64 編碼錯誤(%d)") \
  X(5010, kCertNotFound, "無法在憑證區(或憑證檔)中,找到指定憑證(%d)") \
  X(5011, kCertExpired, "憑證已過期(%d)") \
  X(5012, kCertNotYetValid, "憑證尚未合法,無法使用(%d)") \
  X(5013, kCertMaybeExpired, "憑證可能過期或無法使用(%d)") \
  X(5014, kCertSubject, "憑證主旨錯誤(%d)") \
  X(5015, kIssuerNotFound, "無法找到憑證發行者(%d)") \
  X(5016, kCertSignature, "不合法的憑證簽章(%d)") \
  X(5017, kCertUsageUnsuitable, "憑證用途(加解密,簽驗章)不合適(%d)") \
  X(5018, kCertNotRegistered, "憑證尚未註冊, 無法找到指定憑證(%d)") \
  X(5020, kCertRevoked, "憑證已撤銷(%d)") \
  X(5021, kCertRevokedKeyCompromise, "憑證已撤銷(金鑰洩露)(%d)") \
  X(5022, kCertRevokedCaCompromise, "憑證已撤銷(CA compromised)(%d)") \
  X(5023, kCertRevokedAffiliationChanged, "憑證已撤銷(聯盟已變更)(%d)") \
  X(5024, kCertRevokedSuperseded, "憑證已撤銷(已取代)(%d)") \
  X(5025, kCertRevokedCessation, "憑證已撤銷(已停止)(%d)") \
  X(5026, kCertOnHold, "憑證保留或暫禁(%d)") \
  X(5028, kCertRevokedByCrl, "憑證已被CRL撤銷(%d)") \
  X(5030, kCrlExpired, "CRL已過期(%d)") \
  X(5031, kCrlInvalid, "不合法的CRL(%d)") \
  X(5032, kCrlNotFound, "無法找到CRL(%d)") \
  X(5034, kCrlSignature, "CRL簽章值錯誤(%d)") \
  X(5035, kDigest, "Digest錯誤(%d)") \
  X(5036, kSignatureInvalid, "不合法的簽章(%d)") \
  X(5037, kContent, "內容錯誤(%d)") \
  X(5040, kCertFormat, "憑證格式錯誤(%d)") \
  X(5041, kCrlFormat, "CRL格式錯誤(%d)") \
  X(5042, kPkcs7Format, "錯誤的PKCS7格式(%d)") \
  X(5043, kKeyFormat, "Key的格式錯誤(%d)") \
  X(5044, kPkcs10Format, "不合法的PKCS10格式(%d)") \
  X(5045, kFormatUnsuitable, "不合適的格式(%d)") \
  X(5046, kCspNameUnknown, "CSP 名稱錯誤 : 未指定(%d)") \
  X(5047, kCspNotAvailable, "作業系統不支援此 CSP(%d)") \
  X(5048, kCspForceAesFailed, "強制使用 AES/SHA2 CSP 失敗, 作業系統不支援(%d)") \
  X(5049, kCspForcedAes, "強制使用 AES/SHA2 CSP 情況下, 禁止變更使用其他 CSP(%d)") \
  X(5050, kObjectMissing, "物件不存在(%d)") \
  X(5051, kPkcs7NoContent, "PKCS7內容沒有包含原文(%d)") \
  X(5052, kPkcs7NoCertificate, "PKCS7內容沒有包含憑證(%d)") \
  X(5053, kPkcs7NoSignerInfo, "PKCS7內容沒有包含簽章資訊(%d)") \
  X(5060, kKeyNotFound, "金鑰不存在(%d)") \
  X(5061, kSignFailed, "簽章失敗(%d)") \
  X(5062, kVerifyFailed, "驗章失敗(%d)") \
  X(5063, kEncryptFailed, "加密失敗(%d)") \
  X(5064, kDecryptFailed, "解密失敗(%d)") \
  X(5065, kKeyGenerationFailed, "產生金鑰失敗(%d)") \
  X(5066, kCertDeleteFailed, "刪除憑證失敗(%d)") \
  X(5067, kNoSigner, "執行簽章時, 尚未選擇簽章憑證(%d)") \
  X(5070, kCancelled, "使用者按下\"取消\"按鈕(%d)") \
  X(5071, kPasswordWrong, "密碼錯誤(%d)") \
  X(5080, kXmlParse, "無法剖析XML文件(%d)") \
  X(5081, kXmlTagNotFound, "無法在XML中,找到指定的標籤名稱(%d)") \
  X(5200, kCspEnumeration, "列舉 CSP 發生錯誤(%d)") \
  X(5201, kPersonalStoreOpen, "開啟\"個人憑證區\"失敗(%d)") \
  X(5202, kNoChain, "憑證鏈不存在(%d)") \
  X(5203, kCspResource, "無法取得CSP資源(%d)") \
  X(5204, kNoPrivateKey, "找不到關聯的私密金鑰(%d)") \
  X(5205, kKeyNotExportable, "關聯的私密金鑰已被標記成\"不能匯出\"(%d)") \
  X(5206, kPersonalStoreDenied, "個人憑證區存取被拒(%d)") \
  X(5207, kPkcs12Format, "PKCS12檔案格式錯誤(%d)") \
  X(5208, kPkcs12Password, "PKCS12 密碼錯誤(%d)") \
  X(5209, kPasswdMismatch, "新密碼及確認密碼不一致(%d)") \
  X(5210, kPfxStoreDenied, "PFX 或記憶體憑證區存取被拒(%d)") \
  X(5211, kCspDenied, "CSP 存取被拒(%d)") \
  X(5221, kRootStoreOpen, "開啟\"信任根憑證區\"失敗(%d)") \
  X(5222, kCaStoreOpen, "開啟\"信任中繼憑證區\"失敗(%d)") \
  X(5223, kOtherPeopleStoreOpen, "開啟\"其他人憑證區\"失敗(%d)") \
  X(5224, kChainUntrusted, "憑證鏈有誤, 無法信任(%d)") \
  X(5225, kCardNotReady, "IC 卡尚未備妥(%d)") \
  X(5226, kMemoryStoreOpen, "開啟\"記憶體憑證區\"失敗(%d)") \
  X(5301, kKeyLength, "金鑰長度錯誤(%d)") \
  X(5302, kKeyGeneration, "金鑰產生失敗(%d)") \
  X(5303, kPfxGeneration, "憑證交換檔產生失敗(%d)") \
  X(5304, kRequestGeneration, "憑證請求檔產生失敗(%d)") \
  X(5305, kAsn1Encode, "ASN1編碼失敗(%d)") \
  X(5400, kPfxMissing, "憑證交換檔讀不存在(%d)") \
  X(5401, kPfxCannotRead, "憑證交換檔讀取失敗(%d)") \
  X(5402, kPfxCannotWrite, "憑證交換檔寫入失敗(%d)") \
  X(5901, kUnicode, "Unicode錯誤(%d)") \
  X(5902, kFileNotFound, "File Not Found(%d)") \
  X(5903, kPathNotFound, "Path Not Found(%d)") \
  X(5904, kNetworkPathNotFound, "Network path was not found(%d)") \
  X(5905, kLogonFailed, "Unknown logon user name or bad password(%d)") \
  X(5906, kNoRights, "使用者權限不足(%d)") \
  X(7701, kXmlSigGeneral, "一般錯誤(%d)") \
  X(7704, kXmlSigAlgorithm, "所指定的演算法不正確(%d)") \
  X(7705, kXmlSigSignVerify, "執行簽驗章演算法時發生錯誤(%d)") \
  X(7706, kXmlSigValue, "簽章值錯誤(%d)") \
  X(7707, kXmlSigReferenceDigest, "Reference的摘要值錯誤(%d)") \
  X(7708, kXmlSigCanonicalize, "執行正規化演算法時發生錯誤(%d)") \
  X(7709, kXmlSigTransform, "執行Transform演算法時發生錯誤(%d)") \
  X(7710, kXmlSigResolver, "執行Resolver時發生錯誤(%d)") \
  X(7711, kXmlSigValueMissing, "找不到簽章值(%d)") \
  X(7712, kXmlSigParse, "解析XML文件時發生錯誤(%d)") \
  X(7713, kXmlSigDocumentEmpty, "所指向的文件不存在或為空值(%d)") \
  X(7714, kXmlSigX509Data, "憑證內容與<X509Data>的記載不符合(%d)") \
  X(7715, kXmlSigDocument, "XML文件不存在或格式錯誤(%d)") \
  X(7716, kXmlSigParameter, "參數不正確(%d)") \
  X(7717, kXmlSigC14nUnsupported, "不支援此C14N演算法(%d)") \
  X(7718, kXmlSigSignatureUnsupported, "不支援此簽章演算法(%d)") \
  X(7719, kXmlSigDigestUnsupported, "不支援此摘要演算法(%d)") \
  X(8706, kP12NotLoaded, "P12 檔尚未載入(%d)") \
  X(8707, kP12Loaded, "P12 檔早已載入(%d)") \
  X(9001, kSymAlgorithm, "加解密演算法錯誤(%d)") \
  X(9002, kSymFormat, "加解格式錯誤(%d)") \
  X(9003, kSymKeyLength, "加解密密碼長度錯誤(%d)") \
  X(9004, kSymEncrypt, "加密錯誤(%d)") \
  X(9005, kSymDecrypt, "解密錯誤(%d)") \
  X(9006, kNoDecryptCert, "解密錯誤, 找不到可用憑證(%d)")

#define FW_UNLISTED_ERROR_CODES(X) \
  /* A record or key export of the enrolment failed. */ \
  X(5, kEnrollRecord)
// clang-format on
