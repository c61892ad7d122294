import { useEffect, useState } from 'react';
import { listAiClients, readAiClientConfig } from '../../services/aiClientFiles';
import { createLogger } from '../../services/logger';
import { useEdgeConfigStore } from '../../stores/edgeConfigStore';
import { aiClientById } from './clientTable';
import { serverMapOf } from './configEdits';
import { failureText } from './failureText';
import {
  idProblem,
  importCandidates,
  importEdit,
  shownLaunch,
  type ImportCandidate,
} from './importCandidates';
import { serversOf, type FoundServer } from './importServers';
import styles from './aiClients.module.css';

const log = createLogger('aiClients');

/** Every server in the installed clients' files, and the files that could not be read. */
async function findServers(): Promise<{ found: FoundServer[]; problems: string[] }> {
  const found: FoundServer[] = [];
  const problems: string[] = [];
  for (const presence of await listAiClients()) {
    const client = aiClientById(presence.id);
    if (!client || !(presence.installed || presence.exists)) continue;
    try {
      const file = await readAiClientConfig(client.id);
      found.push(...serversOf(client, serverMapOf(client, file.text)));
    } catch (failure) {
      problems.push(`${presence.path}: ${failureText(failure)}`);
    }
  }
  return { found, problems };
}

interface Choice {
  chosen: boolean;
  id: string;
}

/** Lists the servers the AI clients already run and installs the chosen ones here. */
export function ImportServersPanel() {
  const config = useEdgeConfigStore((s) => s.config);
  const [candidates, setCandidates] = useState<ImportCandidate[] | null>(null);
  const [problems, setProblems] = useState<string[]>([]);
  const [choices, setChoices] = useState<Record<string, Choice>>({});
  const [message, setMessage] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let current = true;
    findServers().then(
      ({ found, problems: unread }) => {
        if (!current) return;
        const listed = importCandidates(useEdgeConfigStore.getState().config, found);
        setCandidates(listed);
        setProblems(unread);
        setChoices(
          Object.fromEntries(listed.map((c) => [c.key, { chosen: false, id: c.proposedId }])),
        );
      },
      (failure: unknown) =>
        current && setProblems([`Could not look for servers: ${failureText(failure)}`]),
    );
    return () => {
      current = false;
    };
  }, []);

  const chosen = (candidates ?? []).filter((c) => !c.installedAs && choices[c.key]?.chosen);
  const choose = (key: string, change: Partial<Choice>) =>
    setChoices((all) => ({ ...all, [key]: { ...all[key], ...change } }));

  async function importChosen() {
    const picks = chosen.map((c) => ({ id: choices[c.key].id.trim(), found: c.found }));
    const problem = idProblem(
      config,
      picks.map((p) => p.id),
    );
    if (problem) {
      setMessage(problem);
      return;
    }
    setSaving(true);
    try {
      const store = useEdgeConfigStore.getState();
      await store.saveConfigToBackend(importEdit(store.config, picks));
      setMessage(`Imported ${picks.map((p) => p.id).join(', ')}.`);
      setCandidates((all) =>
        (all ?? []).map((c) => {
          const pick = picks.find((p) => p.found === c.found);
          return pick ? { ...c, installedAs: pick.id } : c;
        }),
      );
    } catch (failure) {
      log.error('Failed to import servers:', failureText(failure));
      setMessage(`Could not import: ${failureText(failure)}`);
    } finally {
      setSaving(false);
    }
  }

  return (
    <section className={styles.section} aria-label="Import servers">
      <div className={styles.sectionHeader}>
        <h3 className={styles.heading}>Servers in your AI clients</h3>
        <button
          type="button"
          className={styles.button}
          disabled={chosen.length === 0 || saving}
          onClick={() => void importChosen()}
        >
          Import chosen
        </button>
      </div>
      {message && (
        <p className={styles.detail} role="status">
          {message}
        </p>
      )}
      {problems.map((problem) => (
        <p key={problem} className={styles.problem} role="alert">
          {problem}
        </p>
      ))}
      {!candidates && problems.length === 0 && (
        <p className={styles.detail}>Reading the clients’ files…</p>
      )}
      {candidates?.length === 0 && (
        <p className={styles.detail}>No servers found in the installed clients.</p>
      )}
      {candidates && candidates.length > 0 && (
        <ul className={styles.list}>
          {candidates.map((c) => (
            <CandidateRow
              key={c.key}
              candidate={c}
              choice={choices[c.key]}
              onChange={(change) => choose(c.key, change)}
            />
          ))}
        </ul>
      )}
    </section>
  );
}

interface CandidateRowProps {
  candidate: ImportCandidate;
  choice: Choice | undefined;
  onChange(change: Partial<Choice>): void;
}

function CandidateRow({ candidate, choice, onChange }: CandidateRowProps) {
  const { found, installedAs } = candidate;
  const from = aiClientById(found.clientId)?.label ?? found.clientId;
  const what = `${found.name} from ${from}`;
  return (
    <li className={styles.row} data-testid={`import-${candidate.key}`}>
      <input
        type="checkbox"
        aria-label={`Import ${what}`}
        disabled={installedAs !== null}
        checked={installedAs === null && (choice?.chosen ?? false)}
        onChange={(event) => onChange({ chosen: event.currentTarget.checked })}
      />
      <div className={styles.what}>
        <span className={styles.name}>
          {found.name}{' '}
          <span className={styles.detail}>
            ({from}
            {found.kind === 'remote' ? ', remote' : ''})
          </span>
        </span>
        <span className={styles.detail}>{shownLaunch(found.launch)}</span>
      </div>
      {installedAs !== null ? (
        <span className={styles.state}>Installed as {installedAs}</span>
      ) : (
        <input
          className={styles.idInput}
          aria-label={`Server id for ${what}`}
          value={choice?.id ?? ''}
          onInput={(event) => onChange({ id: event.currentTarget.value })}
        />
      )}
    </li>
  );
}
