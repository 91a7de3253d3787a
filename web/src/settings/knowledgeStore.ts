// The state of the block "Знания компании" and of its import panel: which scenario's package is
// shown, the package under review, the hand-off from a coding assistant, and the documents, links
// and JSON the panel reads before a review. The views render this state and forward the user's
// actions; the stores hold no DOM.

import { onFocusChanged } from '../bridge';
import { DOCUMENT_MESSAGES, buildPackageFromDocuments, type SourceDocument } from '../knowledge/documents';
import { IMPORT_MESSAGES, PACKAGE_FILE_LIMIT_BYTES, mergeSelection, packageAsText, readChosenFiles, readLinks } from '../knowledge/import';
import { PACKAGE_MESSAGES, validateKnowledgePackage, type KnowledgePackage } from '../knowledge/package';
import {
  acceptCorrection, deletePackage, discardCorrection, packageFor, pendingCorrection, savePackage, setPackageEnabled,
  type PackageEntry, type ShownAnswer,
} from '../knowledge/store';
import { activeScenario, loadScenarios, newScenario, saveScenario, uniqueScenarioName, type WritingScenario } from '../personal/scenarios';
import { PAGE_EVENTS } from '../service/storage';
import {
  KNOWLEDGE_PROMPT, MCP_PREPARE_FAILED, REJECT_FAILED, markSupportBrainReviewed, pendingSupportBrain, prepareMcpCommand,
  rejectSupportBrain,
} from '../service/supportBrainSetup';
import { Store, systemClipboard, type Clipboard } from './store';

const failure = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

const STORED_EVENTS = ['storage', PAGE_EVENTS.knowledgeChanged, PAGE_EVENTS.knowledgeLearningChanged, PAGE_EVENTS.scenariosChanged];

export interface Review {
  brain: KnowledgePackage;
  /** The hand-off text the package came from, marked reviewed once it is stored. */
  fromMcp: string | null;
}

export interface KnowledgeState {
  /** The scenario picked in the block's own list (unused when the block is bound to one). */
  chosen: string;
  scenarioId: string;
  scenarios: WritingScenario[];
  entry: PackageEntry | null;
  candidate: ShownAnswer | null;
  panel: boolean;
  review: Review | null;
  /** The scenario a confirmed review is stored for; blank makes a new one. */
  target: string;
  status: string;
  error: string;
  /** A hand-off from a coding assistant waiting for review. */
  pending: string | null;
  json: string;
}

function initialScenario(): string {
  const active = activeScenario();
  if (active) return active.id;
  const stored = packageFor('');
  return stored && loadScenarios().some((s) => s.id === stored.scenarioId) ? stored.scenarioId : '';
}

function stored(scenarioId: string): Pick<KnowledgeState, 'scenarios' | 'entry' | 'candidate'> {
  return { scenarios: loadScenarios(), entry: scenarioId ? packageFor(scenarioId) : null, candidate: pendingCorrection() };
}

export class KnowledgeStore extends Store<KnowledgeState> {
  /** `bound`: the scenario of the editor the block sits in; without it the block offers a list. */
  constructor(readonly bound?: string) {
    const chosen = bound ?? initialScenario();
    super({
      chosen, scenarioId: chosen, ...stored(chosen), panel: false, review: null, target: chosen, status: '', error: '',
      pending: null, json: '',
    });
  }

  protected started(): void {
    this.update({});
    const reread = () => this.update({});
    for (const name of STORED_EVENTS) window.addEventListener(name, reread);
    this.onStop(() => {
      for (const name of STORED_EVENTS) window.removeEventListener(name, reread);
    });
    this.readPending();
    this.onStop(onFocusChanged((focused) => focused && this.readPending()));
  }

  /** Every change re-reads what is stored: the actions below change it too. */
  private update(patch: Partial<KnowledgeState>): void {
    const chosen = patch.chosen ?? this.state.chosen;
    const scenarioId = this.bound ?? chosen;
    this.set({ ...patch, scenarioId, ...stored(scenarioId) });
  }

  private readPending(): void {
    const current = this.current();
    void pendingSupportBrain().then((pending) => current() && this.update({ pending }));
  }

  private say(status: string): void {
    this.update({ status, error: '' });
  }

  fail(error: string): void {
    this.update({ error });
  }

  choose(chosen: string): void {
    this.update({ chosen, review: null, status: '', error: '' });
  }

  setEnabled(on: boolean): void {
    const entry = this.state.entry;
    if (entry) setPackageEnabled(on, entry.scenarioId);
    this.update({});
  }

  /** "Посмотреть и изменить": the stored package as JSON in the open panel, and under review. */
  editStored(): void {
    const entry = this.state.entry;
    if (!entry) return;
    this.update({ json: packageAsText(entry.brain), panel: true });
    this.startReview(entry.brain);
  }

  deleteStored(): void {
    const entry = this.state.entry;
    if (!entry) return;
    deletePackage(entry.scenarioId);
    this.update({ review: null });
    this.say('Знания продукта удалены');
  }

  acceptCorrection(): void {
    try {
      if (acceptCorrection()) this.say('Пример сохранён — следующие похожие ответы учтут вашу правку');
      else this.fail('Не удалось сохранить пример');
    } catch {
      this.fail('Не удалось сохранить пример');
    }
  }

  discardCorrection(): void {
    discardCorrection();
    this.update({});
  }

  togglePanel(): void {
    this.update({ panel: !this.state.panel });
  }

  setJson(json: string): void {
    this.update({ json });
  }

  startReview(brain: KnowledgePackage, fromMcp: string | null = null): void {
    this.update({ review: { brain, fromMcp }, target: this.state.scenarioId, error: '' });
  }

  reviewText(text: string, fromMcp: string | null = null): void {
    let brain: KnowledgePackage;
    try {
      brain = validateKnowledgePackage(text);
    } catch (e) {
      this.fail(failure(e, 'Не удалось прочитать пакет'));
      return;
    }
    this.startReview(brain, fromMcp);
  }

  reviewPending(): void {
    const pending = this.state.pending;
    if (pending !== null) this.reviewText(pending, pending);
  }

  rejectPending(): void {
    const pending = this.state.pending;
    if (pending === null) return;
    const current = this.current();
    rejectSupportBrain(pending).then(
      () => current() && this.update({ pending: null }),
      () => current() && this.fail(REJECT_FAILED),
    );
  }

  setTarget(target: string): void {
    this.update({ target });
  }

  changeReview(brain: KnowledgePackage): void {
    const review = this.state.review;
    if (review) this.update({ review: { ...review, brain } });
  }

  /** Stores the reviewed package for the target scenario, making a support scenario when there is none. */
  confirm(): void {
    const { review, target } = this.state;
    if (!review) return;
    try {
      const exists = loadScenarios().some((s) => s.id === target);
      let id = target;
      if (!exists || !target) {
        const fresh = newScenario('support');
        fresh.name = uniqueScenarioName(Array.from(review.brain.product).slice(0, 40).join(''));
        id = saveScenario(fresh, false).id;
      }
      savePackage(review.brain, id);
      if (review.fromMcp !== null) {
        const current = this.current();
        void markSupportBrainReviewed(review.fromMcp).then(() => current() && this.update({ pending: null }));
      }
      this.update({ review: null, ...(this.bound === undefined ? { chosen: id } : {}) });
      this.say(DOCUMENT_MESSAGES.saved);
    } catch (e) {
      this.fail(failure(e, 'Не удалось сохранить знания'));
    }
  }
}

export interface ImportState {
  product: string;
  sources: SourceDocument[];
  links: string;
  /** What is being read now: "…" before the first step reports, blank when idle. */
  work: string;
  errors: string[];
  /** The MCP command once prepared, or where preparing it stands. */
  mcp: 'idle' | 'running' | string;
  copyNote: string;
}

/** The import panel of the block; reviews and errors go to the block's store. */
export class ImportStore extends Store<ImportState> {
  constructor(private readonly block: KnowledgeStore, private readonly clipboard: Clipboard = systemClipboard) {
    super({
      product: block.getState().entry?.brain.product ?? '', sources: [], links: '', work: '', errors: [], mcp: 'idle', copyNote: '',
    });
  }

  setProduct(product: string): void {
    this.set({ product });
  }

  setLinks(links: string): void {
    this.set({ links });
  }

  private async take(read: (onStatus: (work: string) => void) => Promise<{ documents: SourceDocument[]; errors: string[] }>): Promise<void> {
    const current = this.current();
    this.set({ work: '…', errors: [] });
    try {
      const outcome = await read((work) => current() && this.set({ work }));
      if (current()) this.set({ sources: mergeSelection(this.state.sources, outcome.documents), errors: outcome.errors });
    } catch (e) {
      if (current()) this.set({ errors: [failure(e, 'Не удалось прочитать файл')] });
    } finally {
      if (current()) this.set({ work: '' });
    }
  }

  takeFiles(files: readonly File[]): void {
    if (files.length === 0) return;
    void this.take((onStatus) => readChosenFiles(files.map((file) => ({ file })), onStatus));
  }

  takeLinks(): void {
    const links = this.state.links;
    void this.take((onStatus) => readLinks(links, onStatus));
  }

  removeSource(source: string): void {
    this.set({ sources: this.state.sources.filter((d) => d.source !== source) });
  }

  review(): void {
    try {
      this.block.startReview(buildPackageFromDocuments(this.state.sources, this.block.getState().entry?.brain ?? null, this.state.product));
    } catch (e) {
      this.block.fail(failure(e, 'Не удалось подготовить знания'));
    }
  }

  prepareMcp(): void {
    this.set({ mcp: 'running' });
    const current = this.current();
    prepareMcpCommand().then(
      (mcp) => current() && this.set({ mcp }),
      () => {
        if (!current()) return;
        this.set({ mcp: 'idle' });
        this.block.fail(MCP_PREPARE_FAILED);
      },
    );
  }

  private async copy(text: string, ok: string, bad: string): Promise<void> {
    const current = this.current();
    let copyNote = ok;
    try {
      await this.clipboard.writeText(text);
    } catch {
      copyNote = bad;
    }
    if (current()) this.set({ copyNote });
  }

  copyMcp(): Promise<void> {
    return this.copy(this.state.mcp, 'Команда установки скопирована', 'Не удалось скопировать команду');
  }

  copyPrompt(): Promise<void> {
    return this.copy(KNOWLEDGE_PROMPT, 'Запрос скопирован — отправьте его своему Claude', 'Не удалось скопировать запрос');
  }

  importJsonFile(file: File): void {
    if (file.size > PACKAGE_FILE_LIMIT_BYTES) {
      this.block.fail(PACKAGE_MESSAGES.tooLarge);
      return;
    }
    // The block outlives the panel: a file read after the panel closed still goes to review.
    file.text().then(
      (text) => {
        this.block.setJson(text);
        this.block.reviewText(text);
      },
      () => this.block.fail(IMPORT_MESSAGES.unreadableFile),
    );
  }

  reviewJson(): void {
    this.block.reviewText(this.block.getState().json);
  }
}
