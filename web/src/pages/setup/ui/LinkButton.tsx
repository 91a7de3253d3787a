// A link that opens in the user's browser through the native side. The program's own support
// chat, news channel and personal contact are configured here.
import { invokeCommand } from '../../../commands';

export const SUPPORT_CHAT_URL = 'https://t.me/vuvodidizo_support';
export const NEWS_CHANNEL_URL = 'https://t.me/vuvodidizo';
export const PERSONAL_CONTACT_URL = 'https://t.me/vuvodidizo_team';

/** "@" and the last path segment of the address: how a messenger link without a text reads. */
export function linkHandle(url: string): string {
  let path = url;
  try {
    path = new URL(url).pathname;
  } catch {
    // not an absolute address: take its own last segment
  }
  const segments = path.split('/').filter(Boolean);
  return '@' + (segments[segments.length - 1] ?? '');
}

export interface LinkButtonProps {
  url: string;
  text?: string;
  className?: string;
}

export function LinkButton({ url, text, className }: LinkButtonProps) {
  return (
    <button
      type="button"
      className={'st-link' + (className ? ' ' + className : '')}
      onClick={() => {
        invokeCommand('open_url', { url }).catch(() => undefined);
      }}
    >
      {text ?? linkHandle(url)}
    </button>
  );
}
