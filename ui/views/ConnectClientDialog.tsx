import { useState } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { Check, Copy, Eye, EyeOff, X } from 'lucide-react';
import { createLogger } from '../services/logger';
import { maskSecret } from '../services/secrets';
import { useAuthStore } from '../stores/authStore';
import { useEdgeConfigStore } from '../stores/edgeConfigStore';
import { GATEWAY_URL, clientConfigs, exposedServerIds } from './clientConfigs';
import styles from './ConnectClientDialog.module.css';

const log = createLogger('ConnectClientDialog');

interface ConnectClientDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
}

function CopyButton({ text, label }: { text: string; label: string }) {
  const [copied, setCopied] = useState(false);
  const copy = () => {
    navigator.clipboard.writeText(text).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 1500);
      },
      (failure: unknown) => log.error('Copy failed:', failure),
    );
  };
  return (
    <button type="button" className={styles.iconButton} onClick={copy} aria-label={label}>
      {copied ? <Check size={16} /> : <Copy size={16} />}
    </button>
  );
}

/** How an AI client reaches the agent's MCP endpoint, with configuration ready to paste. */
export function ConnectClientDialog({ open, onOpenChange }: ConnectClientDialogProps) {
  const apiKey = useAuthStore((s) => s.user?.apiKey ?? '');
  const config = useEdgeConfigStore((s) => s.config);
  const [showKey, setShowKey] = useState(false);
  const [clientId, setClientId] = useState('claude');

  const configs = clientConfigs(apiKey);
  const shownConfigs = clientConfigs(showKey ? apiKey : maskSecret(apiKey));
  const selected = Math.max(
    0,
    configs.findIndex((c) => c.id === clientId),
  );
  const exposed = exposedServerIds(config);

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
          <Dialog.Description className={styles.description}>
            Any MCP client on this computer can use the tools of your running servers through one
            address. Each call shows in the server&apos;s activity log.
          </Dialog.Description>

          <div className={styles.field}>
            <span className={styles.label}>Endpoint</span>
            <code className={styles.value}>{GATEWAY_URL}</code>
            <CopyButton text={GATEWAY_URL} label="Copy endpoint address" />
          </div>
          <div className={styles.field}>
            <span className={styles.label}>API key</span>
            <code className={styles.value} data-testid="gateway-key">
              {showKey ? apiKey : maskSecret(apiKey)}
            </code>
            <button
              type="button"
              className={styles.iconButton}
              onClick={() => setShowKey(!showKey)}
              aria-label={showKey ? 'Hide key' : 'Show key'}
            >
              {showKey ? <EyeOff size={16} /> : <Eye size={16} />}
            </button>
            <CopyButton text={apiKey} label="Copy API key" />
          </div>

          <div className={styles.tabs} role="tablist">
            {configs.map((c) => (
              <button
                key={c.id}
                type="button"
                role="tab"
                aria-selected={c.id === configs[selected].id}
                className={styles.tab}
                onClick={() => setClientId(c.id)}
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

          <p className={styles.exposed} data-testid="gateway-exposed">
            {exposed.length > 0
              ? `Tools exposed now: ${exposed.join(', ')} and the built-in OrbitDesk tools.`
              : 'No server is running: only the built-in OrbitDesk tools are exposed now.'}
          </p>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
