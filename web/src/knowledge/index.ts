// Knowledge for the pages: packages per writing scenario, import from documents, links and chat
// exports. The settings window's knowledge panel and the reply requests use it through here.

export {
  FACT_LIMIT, PACKAGE_MESSAGES, validateKnowledgePackage,
} from './package';
export type { KnowledgeExample, KnowledgeFact, KnowledgePackage } from './package';
export {
  CORRECTION_TEXTS, acceptCorrection, captureCorrection, deletePackage, discardCorrection, forgetShownAnswers, packageFor, pendingCorrection,
  recordShownAnswer, savePackage, setPackageEnabled, supportBrainFor,
} from './store';
export type { KnowledgeSelection, PackageEntry, ShownAnswer } from './store';
export {
  DEFAULT_RULES, DEFAULT_STYLE, DOCUMENT_MESSAGES, buildPackageFromDocuments, fetchLinkDocuments, htmlToText, splitDocument,
} from './documents';
export type { SourceDocument } from './documents';
export {
  IMPORT_MESSAGES, isAcceptedName, linksOf, mergeSelection, packageAsText, pathInFolder, previewOf, readChosenFiles,
  readDocumentFile, readLinks, readPackageFile,
} from './import';
export type { ChosenFile, ImportOutcome } from './import';
export {
  KEPT_MESSAGES, TELEGRAM_FILE_LIMIT_BYTES, TELEGRAM_MESSAGES, applyTelegramImport, exportAuthors, loadTelegramImport,
  parseTelegramExport, readDroppedTelegramItem, readTelegramFile, removeTelegramImport, telegramExcerpts, telegramSamples,
} from './telegram';
export type { ExportAuthor, ImportedMessage, TelegramImport, VoiceProfileCall } from './telegram';
