// The access step: what the program reads and sends, and the check that it may read other
// applications and the screen.
import { useState, type ReactNode } from 'react';
import type { Permissions } from '../../../commands';
import { desktopWording, type Platform } from '../../../platform';
import { BrandMark } from '../ui';
import { TEXTS, type InlineMode } from './state';
import { StepFooter } from './StepFooter';

type TileId = 'when' | 'what' | 'memory' | 'stats';

const TILES: ReadonlyArray<{ id: TileId; title: string; icon: ReactNode }> = [
  {
    id: 'when',
    title: 'Когда читаем',
    icon: <path d="M12 6c-4.4 0-8 3.6-9 6 1 2.4 4.6 6 9 6s8-3.6 9-6c-1-2.4-4.6-6-9-6Zm0 9.5a3.5 3.5 0 1 1 0-7 3.5 3.5 0 0 1 0 7Zm0-2a1.5 1.5 0 1 0 0-3 1.5 1.5 0 0 0 0 3Z" />,
  },
  { id: 'what', title: 'Что отправляем', icon: <path d="M4 11h12.2l-4.6-4.6L13 5l7 7-7 7-1.4-1.4 4.6-4.6H4v-2Z" /> },
  {
    id: 'memory',
    title: 'Память',
    icon: <path d="M6 3h11a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6V3Zm2 2v14h9V5H8Zm2 2h5v2h-5V7Zm0 4h5v2h-5v-2ZM4 6h2v2H4V6Zm0 5h2v2H4v-2Zm0 5h2v2H4v-2Z" />,
  },
  { id: 'stats', title: 'Статистика', icon: <path d="M5 13h3v7H5v-7Zm5.5-5h3v12h-3V8ZM16 4h3v16h-3V4Z" /> },
];

function tileText(id: TileId, hotkey: string, inline: InlineMode): ReactNode {
  switch (id) {
    case 'when':
      return inline === 'unavailable' ? (
        <p>{'Переписка читается, когда вы нажимаете ' + hotkey + '.'}</p>
      ) : (
        <p>{'Переписка читается, когда вы нажимаете ' + hotkey + ' или курсор стоит в пустом поле сообщения, а в браузере - в пустом поле сайта.'}</p>
      );
    case 'what':
      return (
        <>
          <p>
            На сервер уходят последние видимые сообщения, ваш профиль и сценарий и несколько фактов из памяти. Поля паролей, кодов и поиска не
            читаются. В отправляемом тексте распознаваемые ключи и токены заменяются на «[скрыто]». В чат ответ отправляете вы.
          </p>
          <p>
            Если включить облачное распознавание, для чтения сообщений также отправляется снимок колонки переписки. Текст на снимке передаётся как
            виден, без замены ключей и токенов.
          </p>
        </>
      );
    case 'memory':
      return <p>Факты из ваших сообщений, чтобы отвечать точнее. Их можно посмотреть, удалить или выключить в настройках.</p>;
    case 'stats':
      return <p>Мы собираем статистику использования без текста сообщений. Её можно выключить в настройках.</p>;
  }
}

/** The primary button's text and what it does. */
export function accessAction(permissions: Permissions | null): { label: string; next: boolean } {
  if (permissions?.accessibility !== true) return { label: 'Повторить проверку', next: false };
  return { label: permissions.screen ? 'Доступ есть, дальше' : 'Дальше', next: true };
}

export interface AccessProps {
  permissions: Permissions | null;
  failed: boolean;
  hotkeyLabel: string;
  inline: InlineMode;
  message: string;
  progress: ReactNode;
  onBack: () => void;
  onNext: () => void;
  onRecheck: () => void;
}

/** The step's lead names the desktop the answer is pasted into only where it has one name. */
export function accessLead(platform?: Platform): string {
  return desktopWording(
    {
      windows: 'Vuvodidizo читает видимые сообщения и вставляет ответ в выбранное поле Windows.',
      linux: 'Vuvodidizo читает видимые сообщения и вставляет ответ в выбранное поле ввода.',
    },
    platform,
  );
}

export default function Access({ permissions, failed, hotkeyLabel, inline, message, progress, onBack, onNext, onRecheck }: AccessProps) {
  const [open, setOpen] = useState<TileId | null>(null);
  const action = accessAction(permissions);
  return (
    <>
      <div className="st-scroll ob-body">
        <BrandMark />
        <h1 className="st-heading">Теперь в ваших чатах</h1>
        <p className="st-lead">{accessLead()}</p>
        <p className="ob-para">
          Запускайте Vuvodidizo и мессенджер от обычного пользователя. В защищённых полях и окнах администратора подсказки недоступны.
        </p>
        <p className="ob-para">
          По умолчанию экран распознаётся на этом компьютере. Облачное распознавание можно включить в настройках: тогда снимок колонки переписки
          отправится на сервер без списка чатов и поля ввода. Vuvodidizo не сохраняет снимки.
        </p>
        <section className="ob-facts" aria-label="Как Vuvodidizo обращается с данными">
          <div className="ob-tiles">
            {TILES.map((tile) => (
              <button
                key={tile.id}
                type="button"
                className={'ob-tile' + (open === tile.id ? ' ob-tile-open' : '')}
                aria-expanded={open === tile.id}
                aria-controls="ob-fact-panel"
                onClick={() => setOpen(open === tile.id ? null : tile.id)}
              >
                <svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true" fill="currentColor">
                  {tile.icon}
                </svg>
                <span>{tile.title}</span>
              </button>
            ))}
          </div>
          {open && (
            <div className="ob-fact" id="ob-fact-panel">
              {tileText(open, hotkeyLabel, inline)}
            </div>
          )}
        </section>
        {failed && (
          <p className="st-error ob-check-error" role="alert">
            {TEXTS.checkFailed}
          </p>
        )}
      </div>
      <StepFooter message={message} progress={progress}>
        <button type="button" className="st-secondary" onClick={onBack}>
          Назад
        </button>
        <button type="button" className="st-primary" onClick={action.next ? onNext : onRecheck}>
          {action.label}
        </button>
      </StepFooter>
    </>
  );
}
