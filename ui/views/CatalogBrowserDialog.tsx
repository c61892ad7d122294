import * as Dialog from '@radix-ui/react-dialog';
import { Download, SquareTerminal } from 'lucide-react';
import { useMemo, useState } from 'react';
import type { CatalogEntry } from './catalog/catalogTypes';
import { ALL_CATEGORIES } from './instanceFilter';
import {
  browserCategories,
  browserEntries,
  customServerEntry,
  installBlock,
  OTHER_CATEGORY,
} from './serverRegistry';
import dialog from './dialog.module.css';
import { useAvailableServers } from './useAvailableServers';
import { useFocusReturn } from './useFocusReturn';
import { useShellPlatform } from './useShellPlatform';
import styles from './CatalogBrowserDialog.module.css';

export interface CatalogBrowserDialogProps {
  onClose: () => void;
  /** A catalog entry, or the start of a custom server. */
  onInstall: (entry: Partial<CatalogEntry>) => void;
}

/** Lists the catalog entries not yet installed; shown while the grid keeps it open. */
export default function CatalogBrowserDialog({ onClose, onInstall }: CatalogBrowserDialogProps) {
  // Worked out only while the dialog is open: the grid does not pay for it at every push.
  const servers = useAvailableServers();
  // Mounted on each opening, so the search and the category start afresh every time.
  const [category, setCategory] = useState(ALL_CATEGORIES);
  const [search, setSearch] = useState('');
  const returnFocus = useFocusReturn();
  const platform = useShellPlatform();
  const categories = useMemo(() => browserCategories(servers), [servers]);
  const entries = useMemo(
    () => browserEntries(servers, category, search),
    [servers, category, search],
  );

  const install = (entry: Partial<CatalogEntry>) => {
    onInstall(entry);
    onClose();
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={dialog.overlay} />
        <Dialog.Content className={styles.box} onCloseAutoFocus={returnFocus}>
          <div className={dialog.header}>
            <Dialog.Title className={dialog.title}>Add New Integrations</Dialog.Title>
            <Dialog.Close className={styles.close}>Close</Dialog.Close>
          </div>
          <Dialog.Description className={dialog.hidden}>
            Browse and install MCP integrations
          </Dialog.Description>
          <div className={styles.body}>
            <div className={styles.filters}>
              <input
                type="text"
                className={styles.search}
                placeholder="Search available integrations..."
                aria-label="Search available integrations"
                value={search}
                onChange={(event) => setSearch(event.target.value)}
              />
              <select
                className={styles.select}
                aria-label="Category"
                value={category}
                onChange={(event) => setCategory(event.target.value)}
              >
                {categories.map((choice) => (
                  <option key={choice} value={choice}>
                    {choice}
                  </option>
                ))}
              </select>
            </div>
            {entries.length === 0 && search.trim() !== '' && (
              <p className={styles.empty}>No integration matches “{search.trim()}”.</p>
            )}
            <ul className={styles.grid} aria-label="Available integrations">
              {entries.map((entry) => (
                <CatalogRow
                  key={entry.registryId}
                  entry={entry}
                  blocked={installBlock(entry, platform)}
                  onInstall={install}
                />
              ))}
              <CustomServerRow onAdd={() => install(customServerEntry(search))} />
            </ul>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function CatalogRow({
  entry,
  blocked,
  onInstall,
}: {
  entry: CatalogEntry;
  /** Why it cannot be installed here; null when it can. */
  blocked: string | null;
  onInstall: (entry: CatalogEntry) => void;
}) {
  const name = entry.name || entry.registryId;
  return (
    <li className={styles.row} data-registry-id={entry.registryId}>
      <img className={styles.icon} src={entry.icon || '/logos/default.png'} alt={name} />
      <div className={styles.text}>
        <div className={styles.nameLine}>
          <span className={styles.name}>{name}</span>
          <span className={styles.chip}>{entry.category?.[0] ?? OTHER_CATEGORY}</span>
        </div>
        <p className={styles.description}>{entry.description || 'No description available'}</p>
      </div>
      {blocked ? (
        <span className={styles.blocked}>{blocked}</span>
      ) : (
        <button
          type="button"
          className={styles.install}
          aria-label={`Install ${name}`}
          onClick={() => onInstall(entry)}
        >
          <Download size={16} />
          Install
        </button>
      )}
    </li>
  );
}

/** Always last: any server the catalog does not list, set up by hand. */
function CustomServerRow({ onAdd }: { onAdd: () => void }) {
  return (
    <li className={styles.row} data-registry-id="custom">
      <span className={styles.customIcon} aria-hidden="true">
        <SquareTerminal size={28} />
      </span>
      <div className={styles.text}>
        <div className={styles.nameLine}>
          <span className={styles.name}>Custom server</span>
        </div>
        <p className={styles.description}>
          Any MCP server the catalog lacks: give its command, arguments and variables.
        </p>
      </div>
      <button
        type="button"
        className={styles.install}
        aria-label="Add a custom server"
        onClick={onAdd}
      >
        <Download size={16} />
        Set up
      </button>
    </li>
  );
}
