import { FileText, Link } from 'lucide-react';
import { resultView, type ResultPart } from './toolResult';
import styles from './TryTool.module.css';

/** A tool's answer drawn as it is meant to be seen: text, images, audio, links and resources. */
export function ToolResultView({ result }: { result: unknown }) {
  const view = resultView(result);
  return (
    <div
      className={view.isError ? styles.resultError : styles.result}
      data-testid="tool-result"
      data-error={view.isError || undefined}
    >
      {view.isError && <p className={styles.errorHead}>The tool reported an error</p>}
      {view.parts.length === 0 && view.structured === undefined && (
        <p className={styles.hint}>The tool answered with no content.</p>
      )}
      {view.parts.map((part, index) => (
        <ResultPartView key={index} part={part} />
      ))}
      {view.structured !== undefined && (
        <div>
          <p className={styles.label}>Structured content</p>
          <pre className={styles.pre}>{view.structured}</pre>
        </div>
      )}
    </div>
  );
}

function ResultPartView({ part }: { part: ResultPart }) {
  switch (part.kind) {
    case 'text':
      return <pre className={styles.pre}>{part.text}</pre>;
    case 'image':
      return <img className={styles.image} src={part.src} alt={`Image (${part.mimeType})`} />;
    case 'audio':
      return (
        <audio
          className={styles.audio}
          controls
          src={part.src}
          aria-label={`Audio (${part.mimeType})`}
        />
      );
    case 'link':
      return (
        <p className={styles.resource}>
          <Link size={14} />
          <span>
            {part.name ?? part.uri}
            {part.name && <code className={styles.uri}> {part.uri}</code>}
            {part.mimeType && <span className={styles.hint}> {part.mimeType}</span>}
            {part.description && <span className={styles.hint}> — {part.description}</span>}
          </span>
        </p>
      );
    case 'resource':
      return (
        <div className={styles.resource}>
          <FileText size={14} />
          <div>
            <code className={styles.uri}>{part.uri}</code>
            {part.mimeType && <span className={styles.hint}> {part.mimeType}</span>}
            {part.text !== undefined && <pre className={styles.pre}>{part.text}</pre>}
            {part.blobBytes !== undefined && (
              <p className={styles.hint}>Binary content, {part.blobBytes} bytes</p>
            )}
          </div>
        </div>
      );
    case 'other':
      return <pre className={styles.pre}>{part.json}</pre>;
  }
}
