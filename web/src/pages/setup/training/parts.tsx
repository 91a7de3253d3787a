// Small pieces of the training chat: avatars, line icons and a message's formatted text.
import { blocks, type Chat, type HeaderIcon, type Span } from './logic';

export function MessageText({ text }: { text: string }) {
  const render = (line: Span[]) => line.map((s, i) => (s.bold ? <strong key={i}>{s.text}</strong> : s.italic ? <em key={i}>{s.text}</em> : <span key={i}>{s.text}</span>));
  return (
    <div className="tc-text">
      {blocks(text).map((b, i) =>
        b.kind === 'list' ? (
          <ul key={i}>
            {b.items.map((item, j) => (
              <li key={j}>{render(item)}</li>
            ))}
          </ul>
        ) : (
          b.lines.map((line, j) => <div key={`${i}-${j}`}>{line.length ? render(line) : '\u00a0'}</div>)
        ),
      )}
    </div>
  );
}

export function Avatar({ chat, size }: { chat: Chat; size: number }) {
  const letter = chat.saved ? '🔖' : [...chat.name][0];
  return (
    <span className="tc-avatar" style={{ width: size, height: size, background: chat.tint, fontSize: size * 0.42 }} aria-hidden="true">
      {letter}
    </span>
  );
}

const ICON_PATHS: Record<HeaderIcon | 'clip' | 'send', string> = {
  search: 'M10.5 4a6.5 6.5 0 1 0 4 11.6l4.2 4.2 1.4-1.4-4.2-4.2A6.5 6.5 0 0 0 10.5 4Zm0 2a4.5 4.5 0 1 1 0 9 4.5 4.5 0 0 1 0-9Z',
  phone: 'M6.6 3.5 9 3l1.6 4-1.9 1.3a11 11 0 0 0 5 5l1.3-1.9 4 1.6-.5 2.4a2 2 0 0 1-2.1 1.6C9.6 16.4 5.6 12.4 5 5.6a2 2 0 0 1 1.6-2.1Z',
  more: 'M12 5a1.6 1.6 0 1 0 0 3.2A1.6 1.6 0 0 0 12 5Zm0 5.4a1.6 1.6 0 1 0 0 3.2 1.6 1.6 0 0 0 0-3.2Zm0 5.4a1.6 1.6 0 1 0 0 3.2 1.6 1.6 0 0 0 0-3.2Z',
  video: 'M4 7a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2v1.8l4-2.3v11l-4-2.3V17a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V7Z',
  clip: 'M16.5 6.5 9 14a1.8 1.8 0 0 0 2.5 2.5l7.6-7.6a3.5 3.5 0 0 0-5-5L6.4 11.6a5.2 5.2 0 0 0 7.4 7.4l6.2-6.2-1.4-1.4-6.2 6.2a3.2 3.2 0 0 1-4.6-4.6L15.5 5.3a1.5 1.5 0 0 1 2.2 2.2L10.1 15a.2.2 0 0 1-.2-.2l7.5-7.5-.9-.8Z',
  send: 'M3.4 20.4 21 12 3.4 3.6l-.1 6.5L15 12 3.3 13.9l.1 6.5Z',
};

export function Icon({ name }: { name: keyof typeof ICON_PATHS }) {
  return (
    <svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true" className="tc-icon">
      <path d={ICON_PATHS[name]} fill="currentColor" />
    </svg>
  );
}
