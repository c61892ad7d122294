import { useMemo, useState, type ReactNode } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { Eye, EyeOff, RefreshCw, X } from 'lucide-react';
import { maskSecret } from '../services/secrets';
import { useEdgeConfigStore } from '../stores/edgeConfigStore';
import { AiClientList } from './aiClients/AiClientList';
import { ImportServersPanel } from './aiClients/ImportServersPanel';
import { bearer } from './aiClients/orbitdeskEntry';
import { clientConfigs, exposedServerIds } from './clientConfigs';
import { CopyButton } from './CopyButton';
import { useMcpAccess } from './useMcpAccess';
import styles from './ConnectClientDialog.module.css';

interface ConnectClientDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
}

/** How an AI client reaches the agent's MCP endpoint, with configuration ready to paste. */
export function ConnectClientDialog({ open, onOpenChange }: ConnectClientDialogProps) {
  const config = useEdgeConfigStore((s) => s.config);
  const { access, problem, regenerating, regenerate } = useMcpAccess(open);
  const [showToken, setShowToken] = useState(false);
  const [clientId, setClientId] = useState('claude');
  const [importing, setImporting] = useState(false);
  const exposed = exposedServerIds(config);
  const endpoint = useMemo(
    () => (access ? { url: access.url, authorization: bearer(access.token) } : null),
    [access],
  );

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={styles.overlay} />
        <Dialog.Content className={styles.content}>
          <div className={styles.header}>
            <Dialog.Title className={styles.title}>Connect an AI client</Dialog.Title>
            <Dialog.Close className={styles.iconButton} aria-label="Close">
              <X size={18} />
            </Dialog.Close>
          </div>
          <div className={styles.body}>
            <Dialog.Description className={styles.description}>
              Any MCP client on this computer can use the tools of your running servers through one
              address, with the access token below. Each call shows in the server&apos;s activity
              log.
            </Dialog.Description>
            {problem && (
              <p className={styles.problem} role="alert">
                {problem}
              </p>
            )}
            {access ? (
              <AccessDetails
                url={access.url}
                token={access.token}
                showToken={showToken}
                onToggleToken={() => setShowToken(!showToken)}
                clientId={clientId}
                onChooseClient={setClientId}
                regenerating={regenerating}
                onRegenerate={regenerate}
              >
                {endpoint && <AiClientList access={endpoint} />}
                <div className={styles.regenerate}>
                  <span>Servers your AI clients already run can be installed here too.</span>
                  <button
                    type="button"
                    className={styles.textButton}
                    aria-expanded={importing}
                    onClick={() => setImporting(!importing)}
                  >
                    Import servers
                  </button>
                </div>
                {importing && <ImportServersPanel />}
              </AccessDetails>
            ) : (
              !problem && <p className={styles.description}>Asking the agent for the token…</p>
            )}
            <p className={styles.exposed} data-testid="gateway-exposed">
              {exposed.length > 0
                ? `Tools offered now: those of ${exposed.join(', ')}, and the built-in OrbitDesk tools.`
                : 'No server is running: only the built-in OrbitDesk tools are offered now.'}
            </p>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

interface AccessDetailsProps {
  url: string;
  token: string;
  showToken: boolean;
  onToggleToken(): void;
  clientId: string;
  onChooseClient(id: string): void;
  regenerating: boolean;
  onRegenerate(): void;
  /** The AI clients found here, between the token and the snippets to paste by hand. */
  children: ReactNode;
}

/** The endpoint, its token (masked unless asked) and the snippets that carry that token. */
function AccessDetails({
  url,
  token,
  showToken,
  onToggleToken,
  clientId,
  onChooseClient,
  regenerating,
  onRegenerate,
  children,
}: AccessDetailsProps) {
  const configs = clientConfigs(token, url);
  const shownConfigs = clientConfigs(showToken ? token : maskSecret(token), url);
  const selected = Math.max(
    0,
    configs.findIndex((c) => c.id === clientId),
  );
  return (
    <>
      <div className={styles.field}>
        <span className={styles.label}>Endpoint</span>
        <code className={styles.value}>{url}</code>
        <CopyButton text={url} label="Copy endpoint address" />
      </div>
      <div className={styles.field}>
        <span className={styles.label}>Access token</span>
        <code className={styles.value} data-testid="gateway-token">
          {showToken ? token : maskSecret(token)}
        </code>
        <button
          type="button"
          className={styles.iconButton}
          onClick={onToggleToken}
          aria-label={showToken ? 'Hide token' : 'Show token'}
        >
          {showToken ? <EyeOff size={16} /> : <Eye size={16} />}
        </button>
        <CopyButton text={token} label="Copy access token" />
      </div>
      <div className={styles.regenerate}>
        <span>A new token locks out every client that uses this one.</span>
        <button
          type="button"
          className={styles.textButton}
          onClick={onRegenerate}
          disabled={regenerating}
        >
          <RefreshCw size={14} />
          Regenerate
        </button>
      </div>
      {children}

      <p className={styles.description}>For any other client, paste its configuration:</p>
      <div className={styles.tabs} role="tablist">
        {configs.map((c) => (
          <button
            key={c.id}
            type="button"
            role="tab"
            aria-selected={c.id === configs[selected].id}
            className={styles.tab}
            onClick={() => onChooseClient(c.id)}
          >
            {c.label}
          </button>
        ))}
      </div>
      <div className={styles.snippet}>
        <div className={styles.snippetHeader}>
          <span>{configs[selected].hint}</span>
          <CopyButton
            text={configs[selected].text}
            label={`Copy ${configs[selected].label} configuration`}
          />
        </div>
        <pre className={styles.code}>{shownConfigs[selected].text}</pre>
      </div>
    </>
  );
}
