// The product's mark: three dots in the accent colour, with the name and, when asked, its tagline.
export const TAGLINE = 'Ответы в вашей переписке, в вашем стиле';

export function BrandMark({ tagline = false }: { tagline?: boolean }) {
  return (
    <div className="st-brand">
      <span className="st-brand-mark" aria-hidden="true">
        <i />
        <i />
        <i />
      </span>
      <span className="st-brand-name">Vuvodidizo</span>
      {tagline && <span className="st-brand-tagline">{TAGLINE}</span>}
    </div>
  );
}
