// The service client as the pages see it: the only code that talks to the service. Each page's
// analytics uploader is started by the router.

export { DEFAULT_API, MIRROR_API } from './endpoints';
export {
  apiBase, apiOverride, failoverRoute, probeRoutes, routingOn, setApiOverride, setApiRoute, startRouteProbe,
} from './routes';
export type { Route } from './routes';
export { ApiTimeout, apiFetch } from './fetch';
export { boundedResponseJson } from './bounded';
export { DEVICE_APP_VERSION, deviceIdHash, getToken } from './token';
export {
  completeLogin, fetchProviders, oauthStartUrl, readPendingLogin, signOut, signedInAccount, startEmailLogin,
  startOAuthLogin, startPendingLogin,
} from './signin';
export type { Account, LoginOutcome, PendingLogin, Provider } from './signin';
export { lastIncomingBlock, recognizeChatImage } from './vision';
export type { RecognizedMessage } from './vision';
export { parseSse, redactBody } from './variants';
export type { SseEvent, SuggestBody, SuggestMessage, VariantsCallbacks, VariantsError } from './variants';
export { contextQueryText, gatherReplyContext, suggest } from './suggest';
export type { ContextSummary, ReplyContext, SuggestCallbacks, SuggestRequest } from './suggest';
export { aiChatsEnabled, findChatNotes, pinnedSession, setAiChatsEnabled } from './chat-notes';
export type { PinnedSession } from './chat-notes';
export { REDACTED, redactSecrets, redactText } from './redact';
export {
  analyticsEnabled, analyticsOn, analyticsSessionId, currentSessionId, flushEvents, queueClientEvent,
  queueNativeEvent, recordExternalEvent, setAnalyticsOn, startAnalytics, track, trackEvent,
} from './analytics';
export type { AnalyticsEvent } from './analytics';
export { KEYS, KEY_PREFIXES, PAGE_EVENTS, invalidatesInlineCaches, settingsStorageKeys } from './storage';
// The personalisation operations the pages call through the client.
export * from '../personal';
// Knowledge packages and their import; the PDF and DOCX readers load only when a file needs them.
export * from '../knowledge';
