import * as Dialog from '@radix-ui/react-dialog';
import { ExternalLink, Play, RotateCw, Square } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { BUILTIN_SERVER_ID } from '../../stores/mcpInstances';
import { runningSince } from '../../stores/runningSince';
import type { McpInstance } from '../../stores/edgeConfigStore';
import dialog from '../dialog.module.css';
import { serverDisplay } from '../serverDisplay';
import { StatusBadge } from '../StatusBadge';
import { useFocusReturn } from '../useFocusReturn';
import {
  readList,
  readPrompt,
  readResource,
  readTool,
  type PromptView,
  type ResourceView,
} from './featureLists';
import { launchLine, restartCount, uptimeText } from './panelText';
import { restartServerNow, setServerEnabled } from './serverControl';
import { isStoppedEntry } from './serverEntryEdits';
import { ToolsSection } from './ToolsSection';
import { useLiveInstance, useServerFeatures } from './useServerFeatures';
import styles from './ServerPanel.module.css';

export interface ServerPanelProps {
  serverId: string;
  onClose: () => void;
}

type Section = 'tools' | 'prompts' | 'resources';

/** Everything about one server: what it says of itself, how it runs, and what it offers. */
export default function ServerPanel({ serverId, onClose }: ServerPanelProps) {
  const instance = useLiveInstance(serverId);
  const { features, source, problem } = useServerFeatures(instance, serverId);
  const [section, setSection] = useState<Section>('tools');
  const returnFocus = useFocusReturn();
  const tools = useMemo(() => readList(features.tools, readTool), [features.tools]);
  const prompts = useMemo(() => readList(features.prompts, readPrompt), [features.prompts]);
  const resources = useMemo(
    () => [
      ...readList(features.resources, readResource),
      ...readList(features.resourceTemplates, readResource).map((r) => ({ ...r, template: true })),
    ],
    [features.resources, features.resourceTemplates],
  );
  const title = instance ? serverDisplay(instance).title : serverId;

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={dialog.overlay} />
        <Dialog.Content className={styles.box} onCloseAutoFocus={returnFocus}>
          <div className={styles.top}>
            <Dialog.Title className={styles.title}>{title}</Dialog.Title>
            <Dialog.Close className={styles.close}>Close</Dialog.Close>
          </div>
          <Dialog.Description className={dialog.hidden}>
            What the server offers and how it runs
          </Dialog.Description>
          {instance ? (
            <PanelHeader instance={instance} />
          ) : (
            <p className={styles.note}>This server is no longer installed.</p>
          )}
          {problem && (
            <p className={styles.problem} role="alert">
              {problem}
            </p>
          )}
          {source === 'record' && !problem && instance?.status === 'RUNNING' && (
            <p className={styles.note}>
              This agent tells only the tools; update the app to see prompts and resources.
            </p>
          )}
          <div className={styles.sections} role="tablist" aria-label="What the server offers">
            {(
              [
                ['tools', 'Tools', tools.length],
                ['prompts', 'Prompts', prompts.length],
                ['resources', 'Resources', resources.length],
              ] as const
            ).map(([key, label, count]) => (
              <button
                key={key}
                type="button"
                role="tab"
                aria-selected={section === key}
                className={section === key ? styles.sectionOn : styles.section}
                onClick={() => setSection(key)}
              >
                {label} ({count})
              </button>
            ))}
          </div>
          <div className={styles.content} role="tabpanel">
            {section === 'tools' && instance && (
              <ToolsSection instance={instance} tools={tools} canCall={source === 'agent'} />
            )}
            {section === 'prompts' && <PromptList prompts={prompts} />}
            {section === 'resources' && <ResourceList resources={resources} />}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** "running for" text, refreshed every few seconds while the server runs. */
function useUptime(serverId: string, running: boolean): string | null {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setNow(Date.now()), 5000);
    return () => clearInterval(timer);
  }, [running]);
  const since = running ? runningSince(serverId) : null;
  return since === null ? null : uptimeText(now - since);
}

function PanelHeader({ instance }: { instance: McpInstance }) {
  const display = serverDisplay(instance);
  const builtin = instance.serverId === BUILTIN_SERVER_ID;
  const stopped = isStoppedEntry(instance);
  const uptime = useUptime(instance.serverId, instance.status === 'RUNNING');
  const restarts = restartCount(instance);
  const launch = launchLine(instance);
  const [refusal, setRefusal] = useState<string | null>(null);

  return (
    <div className={styles.header}>
      <img className={styles.icon} src={display.icon} alt="" />
      <div className={styles.about}>
        <div className={styles.nameLine}>
          <span className={styles.serverId}>{instance.serverId}</span>
          {display.version && (
            <span className={styles.muted}>v{display.version.replace(/^v/i, '')}</span>
          )}
          <StatusBadge status={instance.status} />
          {uptime && <span className={styles.muted}>up {uptime}</span>}
          {restarts !== null && (
            <span className={styles.muted}>
              {restarts} {restarts === 1 ? 'restart' : 'restarts'}
            </span>
          )}
        </div>
        <p className={styles.description}>{display.description}</p>
        {display.website && (
          <a className={styles.website} href={display.website} target="_blank" rel="noreferrer">
            {display.website}
            <ExternalLink size={12} />
          </a>
        )}
        <code className={styles.launch} title={launch} aria-label="Launch command">
          {launch}
        </code>
        {refusal && (
          <p className={styles.problem} role="alert">
            {refusal}
          </p>
        )}
      </div>
      {!builtin && (
        <div className={styles.controls}>
          {stopped ? (
            <button
              type="button"
              className={styles.control}
              onClick={() => void setServerEnabled(instance.serverId, true)}
            >
              <Play size={16} />
              Start
            </button>
          ) : (
            <button
              type="button"
              className={styles.control}
              onClick={() => void setServerEnabled(instance.serverId, false)}
            >
              <Square size={16} />
              Stop
            </button>
          )}
          <button
            type="button"
            className={styles.control}
            disabled={stopped}
            onClick={() => void restartServerNow(instance.serverId).then(setRefusal)}
          >
            <RotateCw size={16} />
            Restart
          </button>
        </div>
      )}
    </div>
  );
}

function Parameters({ items }: { items: PromptView['arguments'] }) {
  if (items.length === 0) return null;
  return (
    <ul className={styles.params}>
      {items.map((item) => (
        <li key={item.name} className={styles.param}>
          <code>{item.name}</code>
          {item.required && <span className={styles.required}>required</span>}
          {item.description && <span className={styles.muted}> — {item.description}</span>}
        </li>
      ))}
    </ul>
  );
}

function PromptList({ prompts }: { prompts: PromptView[] }) {
  if (prompts.length === 0) return <p className={styles.note}>This server offers no prompts.</p>;
  return (
    <ul className={styles.plainList} aria-label="Prompts">
      {prompts.map((prompt) => (
        <li key={prompt.name} className={styles.item}>
          <div className={styles.itemHead}>
            <code className={styles.itemName}>{prompt.name}</code>
            {prompt.title && <span className={styles.itemTitle}>{prompt.title}</span>}
          </div>
          {prompt.description && <p className={styles.itemText}>{prompt.description}</p>}
          <Parameters items={prompt.arguments} />
        </li>
      ))}
    </ul>
  );
}

function ResourceList({ resources }: { resources: Array<ResourceView & { template?: boolean }> }) {
  if (resources.length === 0)
    return <p className={styles.note}>This server offers no resources.</p>;
  return (
    <ul className={styles.plainList} aria-label="Resources">
      {resources.map((resource) => (
        <li key={`${resource.template ? 't' : 'r'}:${resource.uri}`} className={styles.item}>
          <div className={styles.itemHead}>
            <span className={styles.itemTitle}>
              {resource.title ?? resource.name ?? resource.uri}
            </span>
            {resource.template && <span className={styles.tag}>template</span>}
            {resource.mimeType && <span className={styles.muted}>{resource.mimeType}</span>}
          </div>
          <code className={styles.uri}>{resource.uri}</code>
          {resource.description && <p className={styles.itemText}>{resource.description}</p>}
        </li>
      ))}
    </ul>
  );
}
